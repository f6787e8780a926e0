#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

extern char** environ;

namespace tarvell::platform {
namespace {

// Granularity of every wait: the child's end is noticed within this time.
constexpr int kWaitMs = 5;
// Rounds of reading after the child's end, for output that something it
// started still writes; a pipe that reaches its end stops them sooner.
constexpr int kDrainRounds = 100;
// Rounds of kWaitMs a terminated child gets to end by itself before SIGKILL:
// long enough to close its files, short enough not to hold up a stop.
constexpr int kTerminateGraceRounds = 400;

Error SysError(int err, const std::string& what) { return Error{err, what + ": " + std::strerror(err)}; }

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Moves a pipe end to a number above the standard streams. Were it one of
// them, the child's dup2 onto that number would be a no-op that keeps the
// close-on-exec flag, and the child would start without that stream.
bool LiftAboveStandardStreams(int& fd) {
    if (fd > STDERR_FILENO) return true;
    int lifted = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (lifted < 0) return false;
    ::close(fd);
    fd = lifted;
    return true;
}

// Owns the spawn attribute objects for the length of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    bool actionsMade = false;
    bool attrMade = false;
    ~SpawnSetup() {
        if (actionsMade) posix_spawn_file_actions_destroy(&actions);
        if (attrMade) posix_spawnattr_destroy(&attr);
    }
};

// Signals whose disposition the child gets back at its default. An ignored
// signal stays ignored across exec, so a caller that ignores SIGPIPE or
// SIGINT would otherwise hand that on to the companion.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT,  SIGQUIT, SIGTERM, SIGHUP,  SIGCHLD,
                                   SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP, SIGTTIN, SIGTTOU};

}  // namespace

Result<ChildProcess> ChildProcess::Start(const std::vector<std::string>& argv) {
    if (argv.empty()) return Error{EINVAL, "cannot start a program: none was named"};
    for (const auto& arg : argv) {
        if (arg.find('\0') != std::string::npos)
            return Error{EINVAL, "cannot start " + argv[0] + ": an argument holds a zero byte"};
    }

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* fd : {&input[0], &input[1], &output[0], &output[1]}) CloseFd(*fd);
    };
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        int err = errno;
        closeAll();
        return SysError(err, "cannot make the pipes for " + argv[0]);
    }
    for (int* fd : {&input[0], &input[1], &output[0], &output[1]}) {
        if (!LiftAboveStandardStreams(*fd)) {
            int err = errno;
            closeAll();
            return SysError(err, "cannot make the pipes for " + argv[0]);
        }
    }

    SpawnSetup setup;
    int rc = posix_spawn_file_actions_init(&setup.actions);
    setup.actionsMade = rc == 0;
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, input[0], STDIN_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, output[1], STDOUT_FILENO);
    if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, output[1], STDERR_FILENO);
    if (rc == 0) {
        rc = posix_spawnattr_init(&setup.attr);
        setup.attrMade = rc == 0;
    }
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    if (rc == 0) {
        rc = posix_spawnattr_setflags(
            &setup.attr, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    if (rc != 0) {
        closeAll();
        return SysError(rc, "cannot prepare the start of " + argv[0]);
    }

    // posix_spawn takes non-const strings; these copies are ours to hand out.
    std::vector<std::string> args(argv);
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    for (auto& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    pid_t pid = -1;
    rc = posix_spawn(&pid, args[0].c_str(), &setup.actions, &setup.attr, pointers.data(), environ);
    // The child's ends now live in the child only; closing ours lets the
    // output pipe reach its end when the child's side is gone.
    CloseFd(input[0]);
    CloseFd(output[1]);
    if (rc != 0) {
        closeAll();
        return SysError(rc, "cannot start " + argv[0]);
    }
    ChildProcess child;
    child.pid_ = pid;
    child.inputFd_ = input[1];
    child.outputFd_ = output[0];
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      inputFd_(std::exchange(other.inputFd_, -1)),
      outputFd_(std::exchange(other.outputFd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0 && !status_) Terminate();
        CloseAll();
        pid_ = std::exchange(other.pid_, -1);
        inputFd_ = std::exchange(other.inputFd_, -1);
        outputFd_ = std::exchange(other.outputFd_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) Terminate();
    CloseAll();
}

void ChildProcess::CloseAll() {
    CloseFd(inputFd_);
    CloseFd(outputFd_);
}

Result<bool> ChildProcess::WriteInput(std::string_view bytes) {
    if (inputFd_ < 0) return Error{EPIPE, "the child's input is already closed"};
    // Writing to a pipe whose reader has gone raises SIGPIPE, which ends the
    // program by default. The signal is blocked for this thread only while
    // we write (a process-wide SIG_IGN would race with other threads), and a
    // SIGPIPE our own write raised is taken off again before the old mask
    // returns. One that was already pending is left for its owner.
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(inputFd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (err == EPIPE && !wasPending) {
        const timespec noWait{};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (err != 0) return SysError(err, "cannot write to the child's input");
    return true;
}

void ChildProcess::CloseInput() { CloseFd(inputFd_); }

bool ChildProcess::Reap(bool block) {
    if (status_) return true;
    if (pid_ <= 0) return false;
    int raw = 0;
    for (;;) {
        pid_t r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
        if (r == pid_) break;
        if (r == 0) return false;
        if (errno == EINTR) continue;
        // ECHILD: the child was reaped elsewhere (SIGCHLD ignored); how it
        // ended cannot be known, so it does not count as a success.
        status_ = ExitStatus{};
        return true;
    }
    ExitStatus status;
    if (WIFEXITED(raw)) {
        status.exited = true;
        status.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status.signal = WTERMSIG(raw);
    }
    status_ = status;
    return true;
}

ReadEnd ChildProcess::ReadOutput(const ChunkHandler& onChunk) {
    if (outputFd_ < 0) {
        (void)Reap(true);
        return ReadEnd::kChildEnded;
    }
    char buffer[kProcessChunkBytes];
    int rounds = kDrainRounds;
    for (;;) {
        if (!status_) {
            (void)Reap(false);
        } else if (--rounds < 0) {
            break;
        }
        pollfd ready{outputFd_, POLLIN, 0};
        int polled = ::poll(&ready, 1, kWaitMs);
        if (polled < 0) {
            if (errno == EINTR) continue;
            return ReadEnd::kReadFailed;
        }
        if (polled == 0) continue;
        ssize_t n = ::read(outputFd_, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return ReadEnd::kReadFailed;
        }
        if (n == 0) break;  // every writer has closed its end
        if (!onChunk(std::string_view(buffer, static_cast<std::size_t>(n)))) return ReadEnd::kStopped;
    }
    CloseFd(outputFd_);
    // The output has ended, so the child has ended or is about to; one that
    // closed its output and runs on is waited for without a time limit, as
    // a silent child is.
    (void)Reap(true);
    return ReadEnd::kChildEnded;
}

void ChildProcess::Terminate() {
    if (pid_ <= 0 || status_) {
        CloseAll();
        return;
    }
    // The whole group: whatever the child started must stop writing too.
    if (::kill(-pid_, SIGTERM) != 0) (void)::kill(pid_, SIGTERM);
    CloseAll();
    for (int i = 0; i < kTerminateGraceRounds && !Reap(false); ++i) (void)::poll(nullptr, 0, kWaitMs);
    if (!status_) {
        if (::kill(-pid_, SIGKILL) != 0) (void)::kill(pid_, SIGKILL);
        (void)Reap(true);
    }
}

ExitStatus ChildProcess::Wait() {
    if (!Reap(true)) return ExitStatus{};
    return *status_;
}

}  // namespace tarvell::platform
