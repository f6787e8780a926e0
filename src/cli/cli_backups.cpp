// `tarvell backups`: the iTunes backups under a backup root, with the summary
// each one's Info.plist gives.
#include <algorithm>
#include <iostream>

#include "backup/backup_store.h"
#include "backup/backup_summary.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "platform/filesystem.h"

namespace tarvell::cli {

int RunBackups(const BackupsOptions& options) {
    std::string root;
    if (options.root) {
        root = *options.root;
        if (!platform::DirectoryExists(root)) {
            PrintError("backup root '" + root + "' does not exist or is not a folder");
            return kExitFailure;
        }
    } else {
        auto defaultRoot = BackupRoot();
        if (!defaultRoot) {
            PrintError(defaultRoot.error().message);
            return kExitFailure;
        }
        root = *defaultRoot;
    }

    CBackupStore store(root);
    std::vector<BackupSummary> summaries;
    (void)ReadBackupSummaries(store.backupFolders, summaries);
    // A backup without an address book shows its encryption only in its
    // Manifest.plist.
    for (auto& s : summaries) {
        if (s.encrypted == 0 && IsManifestEncrypted(s.folder) != 0) s.encrypted = 1;
    }

    // Entries of the root that gave no summary (stray files, folders without
    // Info.plist) are named on stderr so a user knows why a backup is missing.
    std::vector<std::string> skipped;
    for (const auto& folder : store.backupFolders) {
        bool found = std::any_of(summaries.begin(), summaries.end(),
                                 [&](const BackupSummary& s) { return s.folder == folder; });
        if (!found) skipped.push_back(folder);
    }
    for (const auto& folder : skipped)
        PrintWarning("skipped '" + folder + "': no readable Info.plist, not a backup");

    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& s : summaries) {
            list.push_back({{"display_name", s.displayName},
                            {"last_backup_date", s.lastBackupDate},
                            {"phone_number", s.phoneNumber},
                            {"serial_number", s.serialNumber},
                            {"encrypted", s.encrypted != 0},
                            {"folder", s.folder}});
        }
        PrintJson({{"root", store.backupFolder}, {"backups", list}});
        return kExitOk;
    }

    if (summaries.empty()) {
        std::cout << "No backups found in " << TerminalSafe(store.backupFolder) << '\n';
        return kExitOk;
    }
    std::vector<std::vector<std::string>> rows{
        {"DISPLAY NAME", "LAST BACKUP", "PHONE", "SERIAL", "ENCRYPTED", "FOLDER"}};
    for (const auto& s : summaries) {
        rows.push_back({s.displayName, s.lastBackupDate, s.phoneNumber, s.serialNumber,
                        s.encrypted ? "yes" : "no", s.folder});
    }
    PrintTable(rows);
    return kExitOk;
}

}  // namespace tarvell::cli
