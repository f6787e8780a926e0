// `tool`: the unpacking companion. The program runs it to turn an encrypted
// backup into a plain one:
//
//   tool ENCRYPTED_BACKUP_FOLDER UNPACK_FOLDER
//
// The password is the first line of standard input (up to "\n", a trailing
// "\r" removed; blanks and any UTF-8 allowed; empty allowed; the line may end
// at the end of input), so it never shows in a process listing. Standard
// output carries, each message in one write so that a reader of the pipe
// never sees half a message:
//
//   "Count: N"        N stored files done so far (at most every 50 ms, and
//                     once more at the end)
//   "Wrong password"  the keybag does not open with it; exit status 1
//   "Error: REASON"   anything else that stops the run; exit status 2
//
// Exit status 0 on success. A stop is a SIGTERM, and the default action
// (ending at once) is what the driver expects: whatever was written stays
// for it to clean up, and the manifests are written last, so a stopped
// unpack never looks complete.
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "unpack.h"

namespace {

// The password window takes 256 characters; this leaves room for any
// UTF-8 and still refuses an endless stream.
constexpr std::size_t kMaxPasswordBytes = 64 * 1024;

// One message, one write(2): the driver reads the pipe in chunks and looks
// for whole messages in each.
void Say(std::string_view message) {
    std::string line(message);
    line.push_back('\n');
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDOUT_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nobody is listening any more
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// Reasons name paths from the backup; a line break or other control byte in
// one must not split the message or forge another.
std::string OneLine(std::string text) {
    for (char& c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return text;
}

enum class PasswordRead { kOk, kUnreadable, kTooLong };

PasswordRead ReadPassword(std::string& password) {
    char buffer[4096];
    PasswordRead result = PasswordRead::kOk;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = PasswordRead::kUnreadable;
            break;
        }
        if (n == 0) break;  // no line end: the password is what came
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        std::size_t end = chunk.find('\n');
        password.append(chunk.substr(0, end));
        if (password.size() > kMaxPasswordBytes) {
            result = PasswordRead::kTooLong;
            break;
        }
        if (end != std::string_view::npos) break;
    }
    OPENSSL_cleanse(buffer, sizeof buffer);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return result;
}

// A count per file would flood the pipe with messages the driver reads in
// 4 KiB chunks, taking the first count of each; one every 50 ms keeps its
// progress current.
class CountReporter {
public:
    void operator()(std::uint64_t done) {
        auto now = std::chrono::steady_clock::now();
        if (reportedAny_ && now - last_ < kInterval) return;
        Report(done);
        last_ = now;
    }
    // The last count always goes out, so the driver sees the total.
    void Finish(std::uint64_t done) {
        if (!reportedAny_ || done != reported_) Report(done);
    }

private:
    static constexpr std::chrono::milliseconds kInterval{50};
    void Report(std::uint64_t done) {
        Say("Count: " + std::to_string(done));
        reported_ = done;
        reportedAny_ = true;
    }
    std::chrono::steady_clock::time_point last_{};
    std::uint64_t reported_ = 0;
    bool reportedAny_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    using tarvell::unpack::UnpackStatus;
    if (argc != 3) {
        Say("Error: usage: tool ENCRYPTED_BACKUP_FOLDER UNPACK_FOLDER (password on standard input)");
        return 2;
    }
    std::string password;
    if (PasswordRead read = ReadPassword(password); read != PasswordRead::kOk) {
        OPENSSL_cleanse(password.data(), password.size());
        Say(read == PasswordRead::kTooLong ? "Error: the password on standard input is too long"
                                           : "Error: cannot read the password from standard input");
        return 2;
    }

    CountReporter counts;
    auto result = tarvell::unpack::UnpackBackup(argv[1], argv[2], password,
                                                [&counts](std::uint64_t done) { counts(done); });
    OPENSSL_cleanse(password.data(), password.size());
    switch (result.status) {
    case UnpackStatus::kOk:
        counts.Finish(result.stats.filesDone);
        return 0;
    case UnpackStatus::kWrongPassword:
        Say("Wrong password");
        return 1;
    case UnpackStatus::kError:
        break;
    }
    Say("Error: " + OneLine(result.message));
    return 2;
}
