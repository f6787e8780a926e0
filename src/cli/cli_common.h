// What the backup commands (scan, export, decrypt) share: Ctrl-C handling,
// the progress bar, checks of the folders they are given, and the password
// of an encrypted backup.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvell {
class CExportJob;
}

namespace tarvell::cli {

// While one lives, Ctrl-C asks the running job to stop at its next report
// (Interrupted() turns true, and a registered export job is told), so what
// was found or written so far is kept whole.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
};
bool Interrupted();
// The export job Ctrl-C stops; nullptr when none runs.
void SetInterruptibleJob(CExportJob* job);

// One line on stderr redrawn in place; nothing when stderr is not a
// terminal, so logs and pipes get no carriage-return noise.
class ProgressBar {
public:
    ProgressBar();
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Show(int percent, std::string_view label);
    void Clear();

private:
    bool tty_;
    bool shown_ = false;
};

// The backup folder argument without its trailing "/", or empty after
// saying that it is missing or not a folder.
std::string CheckBackupFolder(const std::string& given);

// The folder above `folder` ("." for a bare name).
std::string ParentFolder(const std::string& folder);

// True when `inner` is `outer` or lies below it, after resolving links.
bool IsInside(const std::string& inner, const std::string& outer);

// An encrypted backup shows it in its address book's first bytes or in its
// Manifest.plist; either is enough (a backup may have no address book).
bool IsEncryptedBackup(const std::string& folder);

// The password given on standard input: its first line without the line
// end ("\n" or "\r\n"). On a terminal it asks for it without echoing.
// Empty when standard input ends before anything was given.
std::optional<std::string> ReadPasswordLine();

// The message for an encrypted backup given without its password.
std::string NeedsPasswordMessage(const std::string& folder);

}  // namespace tarvell::cli
