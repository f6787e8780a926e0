#include "backup/backup_store.h"

#include <unistd.h>

#include "backup/decrypt_driver.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/status_codes.h"

namespace tarvell {

CBackupStore::CBackupStore() { (void)ListBackups(*this); }

CBackupStore::CBackupStore(std::string backupRoot) { (void)ListBackupsIn(*this, backupRoot); }

CBackupStore::~CBackupStore() {
    // Only a store that unpacked cleans up: one made to list backups, or in
    // a test, must not reach into the work folder at all.
    if (unpackLockFd >= 0) (void)CleanTempFiles(*this);
    if (unpackLockFd >= 0) ::close(unpackLockFd);
}

Result<std::string> BackupRoot() {
    auto appData = platform::AppDataFolder();
    if (!appData) return appData.error();
    return platform::JoinPath(*appData, "Apple Computer/MobileSync/Backup/");
}

std::int32_t ListBackups(CBackupStore& store) {
    auto root = BackupRoot();
    if (!root) {
        store.backupFolders.clear();
        return root.error().sysErrno != 0 ? root.error().sysErrno : kInvalidParameter;
    }
    return ListBackupsIn(store, *root);
}

std::int32_t ListBackupsIn(CBackupStore& store, const std::string& root) {
    store.backupFolder = platform::WithTrailingSlash(root);
    store.backupFolders.clear();
    auto entries = platform::ListFolder(store.backupFolder);
    if (!entries) return kOk;  // no backups yet
    // Files and folders alike are listed; a stray file simply yields no
    // summary later. Dot-names are the system's own (".DS_Store", ".Trash").
    for (const auto& entry : *entries) {
        if (entry.name.empty() || entry.name[0] == '.') continue;
        store.backupFolders.push_back(store.backupFolder + entry.name);
        store.listedSize += entry.sizeBytes;
    }
    return kOk;
}

std::int32_t ReadBackupSummaries(const std::vector<std::string>& folders,
                                 std::vector<BackupSummary>& summaries) {
    for (const auto& folder : folders) {
        BackupSummary summary;
        if (ReadBackupSummary(folder, summary) == kOk) summaries.push_back(std::move(summary));
    }
    return kOk;
}

std::int32_t SelectBackup(const BackupSummary& summary, CBackupStore& store) {
    store.selectedSummary = summary;
    store.backupFolder = summary.folder;
    return kOk;
}

}  // namespace tarvell
