// The local-backup engine's operations on its backup store: preparing the
// chosen backup, each scan step over its manifest and databases, and the
// exports that read what the scan kept. CLocalBuckupRecovery forwards here.
//
// Progress goes through the store's callback in the shares of the scan
// sequence (engine/scan_runner.h): each step reports inside its share, then
// moves the store's base past it. The backup folder is only ever read.
#pragma once

#include <cstdint>
#include <string>

#include "backup/backup_store.h"
#include "engine/progress.h"
#include "engine/records.h"

namespace tarvell {

// Clears the store's scan state, and reads the chosen backup's
// "Manifest.mbdb": 87 when it is missing (after the final report), the
// manifest reader's code otherwise. An encrypted backup is first unpacked
// with `password` into the work folder (backup/decrypt_driver.h), which then
// becomes the store's backup folder; a failed unpacking (-110 for a wrong
// password, 87, or the callback's stop) is answered at once.
std::int32_t StorePrepare(CBackupStore& store, const std::string& password);

// The scan steps. A database step answers its reader's code; only the
// callback may answer 2, so a reader's 2 (no such file) becomes 87 and a
// missing database never ends a scan. A walk over the manifest answers 0, or
// the callback's non-zero answer that stopped it.
std::int32_t StoreScanPhotos(CBackupStore& store, MediaList& cameraRoll, MediaList& photoStream);
std::int32_t StoreScanMessages(CBackupStore& store, MessageMap& messages);
std::int32_t StoreScanAttachments(CBackupStore& store, AttachmentList& attachments);
std::int32_t StoreScanContacts(CBackupStore& store, ContactList& contacts);
std::int32_t StoreScanCallHistory(CBackupStore& store, CallList& calls);
std::int32_t StoreScanNotes(CBackupStore& store, NoteList& notes);
std::int32_t StoreScanAppMedia(CBackupStore& store, AppMediaList& media);
std::int32_t StoreScanWhatsApp(CBackupStore& store, WhatsAppMap& chats);
std::int32_t StoreScanWhatsAppAttachments(CBackupStore& store, MediaList& attachments);
std::int32_t StoreScanQQ(CBackupStore& store, ChatMap& chats);
std::int32_t StoreScanWeChat(CBackupStore& store, ChatMap& chats);

// The row dumps of the backup's message and contact databases.
std::int32_t StoreExportMessagesCsv(CBackupStore& store, const std::string& path);
std::int32_t StoreExportContactsCsv(CBackupStore& store, const std::string& path);

// The path of one of the backup's stored files.
std::string StoreFilePath(const CBackupStore& store, const std::string& hashedName);

}  // namespace tarvell
