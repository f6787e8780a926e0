/*
 * Supplies the helpers the backup commands share: Ctrl-C handling, a stderr progress bar, folder
 * checks and the password prompt. InterruptGuard installs a SIGINT handler that sets an atomic
 * flag and stops the export job registered through SetInterruptibleJob. When the guard goes, it
 * puts the previous handler back, so it must outlive the work it covers. Progress callbacks poll
 * Interrupted(), and labels and messages pass through TerminalSafe before they reach the terminal.
 */
#include "cli/cli_common.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "backup/backup_summary.h"
#include "cli/cli_output.h"
#include "export/export_job.h"
#include "platform/filesystem.h"

namespace tarvell::cli {
namespace {

// Nothing clears this flag, so after the first Ctrl-C, Interrupted() stays true for the rest of
// the process.
std::atomic<int> gInterrupted{0};
std::atomic<CExportJob*> gRunningJob{nullptr};
struct sigaction gPreviousAction {};

extern "C" void OnInterrupt(int) {
    gInterrupted.store(1);
    if (CExportJob* job = gRunningJob.load()) job->Stop();
}

// The tail of a long path fits the line; terminal-safe, so a hostile file
// name cannot drive the terminal.
std::string Shorten(std::string_view label) {
    constexpr std::size_t kMax = 48;
    // Keeps only the last 48 bytes, so a 60-byte path loses its first 12.
    if (label.size() > kMax) label = label.substr(label.size() - kMax);
    return TerminalSafe(label);
}

// Turns echo off on a terminal for as long as it lives.
class EchoOff {
public:
    EchoOff() {
        // When stdin is not a terminal or the query fails, nothing changes and active_ stays
        // false, so the destructor restores nothing.
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input that was typed but not yet read when echo goes off.
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

InterruptGuard::InterruptGuard() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &gPreviousAction);
}

InterruptGuard::~InterruptGuard() { sigaction(SIGINT, &gPreviousAction, nullptr); }

bool Interrupted() { return gInterrupted.load() != 0; }

void SetInterruptibleJob(CExportJob* job) {
    gRunningJob.store(job);
    // A Ctrl-C that came before registration stops the job at once instead of letting it run on.
    if (job && Interrupted()) job->Stop();
}

ProgressBar::ProgressBar() : tty_(::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Show(int percent, std::string_view label) {
    if (!tty_) return;
    percent = std::clamp(percent, 0, 100);
    constexpr int kWidth = 30;
    // Integer share of 30 cells: 50% fills 15 cells, and 33% fills 9 (990 / 100).
    const int filled = percent * kWidth / 100;
    // \r returns to the start of the line, and \x1b[K erases whatever a longer earlier line left
    // to the right.
    std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " + std::to_string(percent) +
                       "%  " + Shorten(label) + "\x1b[K";
    std::cerr << line << std::flush;
    shown_ = true;
}

void ProgressBar::Clear() {
    if (tty_ && shown_) std::cerr << "\r\x1b[K" << std::flush;
    shown_ = false;
}

std::string CheckBackupFolder(const std::string& given) {
    if (!platform::DirectoryExists(given)) {
        PrintError("backup folder '" + given + "' does not exist or is not a folder");
        return {};
    }
    // A lone "/" stays as it is, while "a/b//" becomes "a/b".
    std::string folder = given;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string ParentFolder(const std::string& folder) {
    const std::filesystem::path parent = std::filesystem::path(folder).parent_path();
    // A bare name such as "backup" has an empty parent, so "." is returned instead.
    return parent.empty() ? std::string(".") : parent.string();
}

bool IsInside(const std::string& inner, const std::string& outer) {
    std::error_code ec;
    const auto a = std::filesystem::weakly_canonical(inner, ec);
    // A path that cannot be resolved counts as not inside.
    if (ec) return false;
    const auto b = std::filesystem::weakly_canonical(outer, ec);
    if (ec) return false;
    auto ai = a.begin();
    // Each component of outer must equal inner's component at the same place, so "/a/bc" is not
    // inside "/a/b" even though its text starts with it; inner may have more components after
    // these.
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;  // the trailing "" of a path ending in "/"
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

bool IsEncryptedBackup(const std::string& folder) {
    return IsBackupEncrypted(folder) != 0 || IsManifestEncrypted(folder) != 0;
}

std::optional<std::string> ReadPasswordLine() {
    std::string line;
    bool got = false;
    if (::isatty(STDIN_FILENO) == 1) {
        std::cerr << "Backup password: " << std::flush;
        EchoOff quiet;
        got = static_cast<bool>(std::getline(std::cin, line));
        std::cerr << '\n';
    } else {
        // A last line without a newline still counts: getline then reports end of input but has
        // already filled line.
        got = static_cast<bool>(std::getline(std::cin, line)) || !line.empty();
    }
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string NeedsPasswordMessage(const std::string& folder) {
    return "'" + folder + "' is encrypted; give its password with --password-stdin";
}

}  // namespace tarvell::cli
