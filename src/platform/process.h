// A child program run with its standard streams on pipes: what the program
// needs to drive its companion executables.
//
// The child is started with posix_spawn, never through a shell, so every
// argument reaches it exactly as given (blanks, quotes and all). Its standard
// input is a pipe we write to; its standard output and standard error share
// one pipe we read from, so messages keep the order they were written in. Our
// own ends of the pipes are close-on-exec, so no other child inherits them and
// the output pipe reaches its end once this child (and whatever it started)
// is gone. The child leads a process group of its own, as a companion started
// in a new process group would be: a Ctrl-C at the terminal reaches only us,
// and we decide whether the child stops.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tarvell::platform {

// Largest piece handed to a reading callback at once.
inline constexpr std::size_t kProcessChunkBytes = 4096;

// How a reading loop ended.
enum class ReadEnd {
    kChildEnded,  // the child ended and what it wrote was read
    kStopped,     // the callback asked to stop; the child may still run
    kReadFailed,  // the output pipe could not be read
};

// How the child ended.
struct ExitStatus {
    bool exited = false;  // ended by itself (exit or return from main)
    int code = 0;         // its exit code when `exited`
    int signal = 0;       // the signal that ended it otherwise

    bool Succeeded() const { return exited && code == 0; }
};

class ChildProcess {
public:
    // Receives each piece of output (1 to kProcessChunkBytes bytes, not split
    // at line ends); answers false to stop reading.
    using ChunkHandler = std::function<bool(std::string_view chunk)>;

    // Starts argv[0] (a path; the search path is not used) with `argv` as its
    // arguments, the caller's environment and current folder. Fails when the
    // pipes cannot be made or the program cannot be started (the error holds
    // errno: ENOENT for a missing program, EACCES, ENOEXEC, ...), and with
    // EINVAL for an empty argv or an argument holding a zero byte, which could
    // not be passed whole.
    static Result<ChildProcess> Start(const std::vector<std::string>& argv);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is terminated and waited for: none is left
    // behind, running or as a zombie.
    ~ChildProcess();

    // Writes all of `bytes` to the child's standard input. A child that has
    // closed its input (or ended) gives EPIPE here and never a SIGPIPE that
    // would end this program. Meant for short texts: a write larger than the
    // pipe's buffer waits until the child reads.
    Result<bool> WriteInput(std::string_view bytes);

    // Closes the child's standard input, so it reads an end of file.
    void CloseInput();

    // Hands the output to `onChunk` as it comes, checking every 5 ms whether
    // the child has ended. After its end, what it wrote last is still read:
    // until the pipe's end, or at most 100 more rounds when something it left
    // running keeps the pipe open. There is no time limit while the child
    // runs. After kStopped the child is still running; Terminate it or read on.
    ReadEnd ReadOutput(const ChunkHandler& onChunk);

    // Ends the child: SIGTERM to its process group, then waits; a child that
    // is still there after a grace period gets SIGKILL. Nothing of it writes
    // anywhere afterwards. Does nothing when the child has already been
    // waited for.
    void Terminate();

    // Waits for the child's end (no time limit) and gives its status.
    ExitStatus Wait();

    // The status once the child has been waited for (by ReadOutput, Wait or
    // Terminate); empty before.
    std::optional<ExitStatus> exitStatus() const { return status_; }

    pid_t pid() const { return pid_; }

private:
    ChildProcess() = default;
    bool Reap(bool block);  // true once the child has been waited for
    void CloseAll();

    pid_t pid_ = -1;
    int inputFd_ = -1;   // our end of the child's standard input
    int outputFd_ = -1;  // our end of the child's standard output and error
    std::optional<ExitStatus> status_;
};

}  // namespace tarvell::platform
