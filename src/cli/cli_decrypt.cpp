// `tarvell decrypt`: a plain copy of an encrypted backup, written by the
// unpacking companion into a folder the user keeps, so it can be scanned,
// exported or examined with other tools as often as wanted.
#include <unistd.h>

#include <iostream>
#include <optional>

#include "app/formatting.h"
#include "backup/backup_store.h"
#include "backup/backup_summary.h"
#include "backup/decrypt_driver.h"
#include "cli/cli_common.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "export/export_job.h"
#include "platform/filesystem.h"
#include "platform/status_codes.h"

namespace tarvell::cli {
namespace {

std::int32_t DecryptProgress(void* userData, std::int32_t percent) {
    if (Interrupted()) return kStopped;
    static_cast<ProgressBar*>(userData)->Show(percent, "Unpacking");
    return kOk;
}

// Files directly in `folder` and their total size.
std::pair<std::size_t, std::uint64_t> CountFiles(const std::string& folder) {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
    if (auto entries = platform::ListFolder(folder)) {
        for (const auto& entry : *entries) {
            if (entry.isDirectory) continue;
            ++files;
            bytes += entry.sizeBytes;
        }
    }
    return {files, bytes};
}

}  // namespace

int RunDecryptCommand(const DecryptOptions& options) {
    const std::string folder = CheckBackupFolder(options.backupDir);
    if (folder.empty()) return kExitFailure;
    if (!IsEncryptedBackup(folder)) {
        PrintError("'" + folder + "' is not encrypted; scan or export it as it is");
        return kExitFailure;
    }
    if (!options.passwordStdin) {
        PrintError(NeedsPasswordMessage(folder));
        return kExitFailure;
    }
    const std::string& out = options.outputDir;
    // The backup is evidence or the user's only copy: never write into it.
    if (IsInside(out, folder)) {
        PrintError("the output folder must not lie inside the backup folder '" + folder + "'");
        return kExitFailure;
    }
    // The work folder is emptied by other runs; a copy kept there would go.
    if (const std::string work = ChooseWorkFolder(SystemWorkFolderSources());
        !work.empty() && IsInside(out, work)) {
        PrintError("the output folder must not lie inside the work folder '" + work + "'");
        return kExitFailure;
    }
    // A copy mixed into other files could not be told apart from them, and
    // a file of the user's could be overwritten.
    bool made = false;
    if (platform::DirectoryExists(out)) {
        auto entries = platform::ListFolder(out);
        if (!entries || !entries->empty()) {
            PrintError("the output folder '" + out + "' is not empty; give a new or empty folder");
            return kExitFailure;
        }
    } else if (::access(out.c_str(), F_OK) == 0) {
        PrintError("'" + out + "' exists and is not a folder");
        return kExitFailure;
    }
    const std::optional<std::string> password = ReadPasswordLine();
    if (!password) {
        PrintError("--password-stdin was given, but standard input held no password");
        return kExitFailure;
    }
    if (!platform::DirectoryExists(out)) {
        // The copy is as private as the backup it comes from.
        if (auto created = platform::CreateFolders(out, 0700); !created) {
            PrintError("cannot create the output folder: " + created.error().message);
            return kExitFailure;
        }
        made = true;
    }

    InterruptGuard interrupt;
    ProgressBar bar;
    CBackupStore store(ParentFolder(folder));
    store.progressCallback = &DecryptProgress;
    store.userData = &bar;
    store.progressBase = 0;
    store.progressSpan = 99;  // the first count sets the base to 1
    const std::int32_t result = RunUnpacker(*password, folder, out, store);
    bar.Clear();

    if (result != kOk) {
        // A folder made here that is still empty goes again; anything the
        // companion wrote stays for the user to see.
        if (made) (void)::rmdir(out.c_str());
        const bool partial = platform::DirectoryExists(out) && CountFiles(out).first > 0;
        const std::string leftover = partial ? "; '" + out + "' holds a partial copy" : std::string();
        if (result == kWrongBackupPassword) {
            PrintError("wrong password: it does not unlock the encrypted backup '" + folder + "'" + leftover);
            return kExitWrongPassword;
        }
        if (result == kStopped) {
            PrintWarning("stopped" + leftover);
        } else {
            PrintError("cannot unpack the encrypted backup '" + folder + "': " +
                       (store.unpackerError.empty() ? ResultText(result) : store.unpackerError) + leftover);
        }
        return kExitFailure;
    }

    const auto [files, bytes] = CountFiles(out);
    BackupSummary summary;
    std::cout << "Plain copy of: " << TerminalSafe(folder) << '\n';
    if (ReadBackupSummary(out, summary) == kOk && !summary.displayName.empty())
        std::cout << "Device: " << TerminalSafe(summary.displayName) << '\n';
    std::cout << "Written to: " << TerminalSafe(out) << '\n'
              << "Files: " << files << " (" << FormatSize(static_cast<std::int64_t>(bytes)) << ")\n";
    return kExitOk;
}

}  // namespace tarvell::cli
