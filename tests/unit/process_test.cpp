// The process layer: arguments passed untouched, standard input delivered,
// output captured in order, exit statuses, and stops that leave nothing
// running.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tarvell::platform {
namespace {

// The kernel's status line of a process; empty once it is gone.
std::string ReadProcStat(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    return line;
}

struct Captured {
    std::string output;
    std::size_t largestChunk = 0;
    ReadEnd end = ReadEnd::kReadFailed;
    ExitStatus status;
};

Captured RunToEnd(const std::vector<std::string>& argv, const std::string& input = {}) {
    Captured c;
    auto child = ChildProcess::Start(argv);
    if (!child) {
        ADD_FAILURE() << child.error().message;
        return c;
    }
    if (!input.empty()) {
        EXPECT_TRUE(child->WriteInput(input));
    }
    child->CloseInput();
    c.end = child->ReadOutput([&](std::string_view chunk) {
        c.output.append(chunk);
        c.largestChunk = std::max(c.largestChunk, chunk.size());
        return true;
    });
    c.status = child->Wait();
    return c;
}

TEST(ProcessTest, RunsWithoutAShellAndCapturesBothStreamsInOrder) {
    // Password-like input: blanks, quotes, a shell pattern, non-ASCII.
    const std::string secret = "  pass w\xC3\xB6rd \"x\" 'y' * $HOME \xF0\x9F\x94\x91 ";
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string input;
        std::string output;
        bool exited;
        int codeOrSignal;
    };
    const Case cases[] = {
        {"arguments arrive as given",
         {"/bin/sh", "-c", "printf '%s|' \"$@\"", "sh", "a b", "'q'", "*", "$HOME", ""},
         "", "a b|'q'|*|$HOME||", true, 0},
        {"stderr joins stdout in order",
         {"/bin/sh", "-c", "printf out1; printf err >&2; printf out2; exit 3"},
         "", "out1errout2", true, 3},
        {"standard input reaches the child byte for byte", {"/bin/cat"}, secret + "\n", secret + "\n", true, 0},
        {"the first line read as a password",
         {"/bin/sh", "-c", "IFS= read -r line; printf '[%s]' \"$line\""},
         secret + "\nsecond line\n", "[" + secret + "]", true, 0},
        {"a signal ends the child", {"/bin/sh", "-c", "kill -TERM $$"}, "", "", false, SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Captured run = RunToEnd(c.argv, c.input);
        EXPECT_EQ(run.end, ReadEnd::kChildEnded);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.status.exited, c.exited);
        EXPECT_EQ(c.exited ? run.status.code : run.status.signal, c.codeOrSignal);
    }
}

TEST(ProcessTest, LongOutputComesInBoundedChunksAndWhole) {
    Captured run = RunToEnd({"/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x"});
    EXPECT_EQ(run.output, std::string(100000, 'x'));
    EXPECT_LE(run.largestChunk, kProcessChunkBytes);
    EXPECT_TRUE(run.status.Succeeded());
}

TEST(ProcessTest, MissingProgramsAndBadArgumentsAreErrors) {
    auto missing = ChildProcess::Start({"/nonexistent/tool", "x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().sysErrno, ENOENT);
    auto zero = ChildProcess::Start({"/bin/echo", std::string("a\0b", 3)});
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().sysErrno, EINVAL);
    auto none = ChildProcess::Start({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().sysErrno, EINVAL);
}

TEST(ProcessTest, WritingToAChildThatHasEndedIsAnErrorNotASignal) {
    auto child = ChildProcess::Start({"/bin/true"});
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_TRUE(child->Wait().Succeeded());
    // Reaching the next line at all shows SIGPIPE did not end the test.
    auto written = child->WriteInput(std::string(1 << 17, 'p'));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().sysErrno, EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ProcessTest, AStopTerminatesAChildThatNeverEnds) {
    // The shell starts a child of its own, which must stop with it.
    auto child = ChildProcess::Start({"/bin/sh", "-c", "sleep 100 & echo \"sleeper $!\"; wait"});
    ASSERT_TRUE(child) << child.error().message;
    std::string seen;
    ReadEnd end = child->ReadOutput([&](std::string_view chunk) {
        seen.append(chunk);
        return seen.find('\n') == std::string::npos;
    });
    EXPECT_EQ(end, ReadEnd::kStopped);
    child->Terminate();
    ASSERT_TRUE(child->exitStatus());
    EXPECT_EQ(child->exitStatus()->signal, SIGTERM);
    // The shell's sleep ended too: gone, or a zombie waiting for its reaper.
    ASSERT_EQ(seen.rfind("sleeper ", 0), 0u) << seen;
    // A signal takes effect when its target next runs, so allow it that.
    const int sleeper = std::stoi(seen.substr(8));
    std::string stat = ReadProcStat(sleeper);
    for (int i = 0; i < 5000 && !stat.empty() && stat.find(") Z ") == std::string::npos; ++i) {
        ::usleep(1000);
        stat = ReadProcStat(sleeper);
    }
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << stat;
}

TEST(ProcessTest, DroppingARunningChildEndsAndReapsIt) {
    pid_t pid = -1;
    {
        auto child = ChildProcess::Start({"/bin/cat"});  // waits on its open input for ever
        ASSERT_TRUE(child) << child.error().message;
        pid = child->pid();
    }
    // Reaped, not a zombie: the process is gone from the table.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tarvell::platform
