// The backup store: the state of the local-backup engine. This file holds its
// backup-listing side: which backups lie under the user's backup root and
// which one the scan works on; the scan (engine/backup_scan.h) and the
// unpacking of encrypted backups (backup/decrypt_driver.h) keep their state
// here too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/backup_summary.h"
#include "backup/manifest.h"
#include "engine/progress.h"
#include "engine/records.h"
#include "platform/result.h"

namespace tarvell {

class CBackupStore {
public:
    // Lists the user's backup root.
    CBackupStore();
    // Lists `backupRoot` instead (a backup folder copied elsewhere, tests).
    explicit CBackupStore(std::string backupRoot);

    // A store that unpacked a backup removes the unpacked copy (CleanTempFiles).
    ~CBackupStore();

    CBackupStore(const CBackupStore&) = delete;
    CBackupStore& operator=(const CBackupStore&) = delete;

    std::string backupFolder;                // the root while listing; the chosen backup later
    BackupSummary selectedSummary;           // set by SelectBackup
    std::vector<std::string> backupFolders;  // full paths of the root's entries
    std::vector<std::string> backupFiles;    // files of the chosen backup
    ManifestList manifest;                   // entries of the chosen backup's manifest
    std::uint64_t listedSize = 0;            // total size of the listed entries or files

    // Scan state of the local-backup engine (engine/backup_scan.h fills it).
    ProgressCallback progressCallback = nullptr;
    void* userData = nullptr;
    std::int32_t progressBase = 0;           // percent reached so far
    std::int32_t progressSpan = 0;           // share of the running step
    std::uint64_t messageRowIdMark = 0;      // highest message row id (ScanMessages)
    std::uint64_t contactRowIdMark = 0;      // highest contact row id (ScanContacts)
    MessageMap messages;
    ChatMap qqChats;
    ChatMap weChatChats;
    WhatsAppMap whatsAppChats;
    MediaList whatsAppAttachments;           // collected by ScanAppMedia

    // Unpacking of an encrypted backup (backup/decrypt_driver.h).
    // The files the companion wrote into the unpack folder, which clean-up
    // deletes. Never anything else: the source backup is the user's.
    std::vector<std::string> unpackedFiles;
    std::string unpackerPath;   // the companion to copy and run; empty: the program folder's "tool"
    std::string workFolder;     // where unpacked copies go; empty: GetWorkFolder()
    std::string unpackerError;  // why the last run failed, as the companion said it
    int unpackLockFd = -1;      // held while this store's copy may be in the unpack folder
};

// The user's backup root: the application-data folder +
// "/Apple Computer/MobileSync/Backup/".
Result<std::string> BackupRoot();

// Sets the store's backup folder to the backup root and lists its entries
// into the store. Returns 0, or the system error when the application-data
// folder cannot be had. A missing root lists nothing and is not an error.
std::int32_t ListBackups(CBackupStore& store);

// As ListBackups, for an explicit root folder.
std::int32_t ListBackupsIn(CBackupStore& store, const std::string& root);

// Appends one summary per folder whose "Info.plist" can be read, in the order
// of `folders`. Always returns 0; folders without a summary are left out.
std::int32_t ReadBackupSummaries(const std::vector<std::string>& folders,
                                 std::vector<BackupSummary>& summaries);

// Makes `summary` the store's chosen backup. Returns 0.
std::int32_t SelectBackup(const BackupSummary& summary, CBackupStore& store);

}  // namespace tarvell
