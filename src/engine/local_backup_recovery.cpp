/*
 * Adapts a backup store to the IDravikParse interface. CreateRecoveryEngine builds a
 * CLocalBuckupRecovery and attaches it to the store. After that, every scan and CSV export passes
 * the store to a free function of the matching name, so the engine holds nothing but the store
 * pointer. Progress callbacks are written into the store, and the chat text exports read chat maps
 * kept in the store. File preview and file export copy by path and do not touch the store.
 */
#include "backup/backup_store.h"
#include "engine/backup_scan.h"
#include "engine/chat_text.h"
#include "engine/file_copy.h"
#include "engine/recovery_engine.h"
#include "platform/status_codes.h"

namespace tarvell {

// Returns null, building nothing, for any kind other than kLocalBackupEngine or for a source with
// no backup store. Every engine it does return therefore holds a non-null store, which the methods
// below dereference without checking.
std::unique_ptr<IDravikParse> CreateRecoveryEngine(std::int32_t kind, const EngineSource& source) {
    if (kind != kLocalBackupEngine || source.backupStore == nullptr) return nullptr;
    auto engine = std::make_unique<CLocalBuckupRecovery>();
    (void)engine->Attach(source);
    return engine;
}

// Every operation below works on the store; the store must outlive the engine.

std::int32_t CLocalBuckupRecovery::Attach(const EngineSource& source) {
    // Keeps only a raw pointer; the engine has no destructor of its own and does not free the
    // store.
    store_ = source.backupStore;
    return kOk;
}

// The callback and its user data are kept in the store rather than the engine, so a later call on
// any engine attached to the same store replaces them.
std::int32_t CLocalBuckupRecovery::SetProgressCallback(ProgressCallback callback, void* userData) {
    store_->progressCallback = callback;
    store_->userData = userData;
    return kOk;
}

// Accepts and ignores its argument, and always succeeds.
std::int32_t CLocalBuckupRecovery::Reserved(std::int32_t) { return kOk; }

// Answers true whatever the argument.
bool CLocalBuckupRecovery::IsLocalBackup(std::int32_t) { return true; }

std::int32_t CLocalBuckupRecovery::Prepare(const std::string& password) { return StorePrepare(*store_, password); }

std::int32_t CLocalBuckupRecovery::ScanMessages(MessageMap& messages) { return StoreScanMessages(*store_, messages); }

std::int32_t CLocalBuckupRecovery::ScanAttachments(AttachmentList& attachments) {
    return StoreScanAttachments(*store_, attachments);
}

std::int32_t CLocalBuckupRecovery::ScanContacts(ContactList& contacts) { return StoreScanContacts(*store_, contacts); }

std::int32_t CLocalBuckupRecovery::ScanNotes(NoteList& notes) { return StoreScanNotes(*store_, notes); }

std::int32_t CLocalBuckupRecovery::ScanCallHistory(CallList& calls) { return StoreScanCallHistory(*store_, calls); }

std::int32_t CLocalBuckupRecovery::ScanPhotos(MediaList& cameraRoll, MediaList& photoStream) {
    return StoreScanPhotos(*store_, cameraRoll, photoStream);
}

std::int32_t CLocalBuckupRecovery::ScanWhatsAppAttachments(MediaList& attachments) {
    return StoreScanWhatsAppAttachments(*store_, attachments);
}

std::int32_t CLocalBuckupRecovery::ScanAppMedia(AppMediaList& media) { return StoreScanAppMedia(*store_, media); }

std::int32_t CLocalBuckupRecovery::ScanQQ(ChatMap& chats) { return StoreScanQQ(*store_, chats); }

std::int32_t CLocalBuckupRecovery::ScanWeChat(ChatMap& chats) { return StoreScanWeChat(*store_, chats); }

std::int32_t CLocalBuckupRecovery::ScanWhatsApp(WhatsAppMap& chats) { return StoreScanWhatsApp(*store_, chats); }

std::int32_t CLocalBuckupRecovery::ExtractPreviewFile(const std::string& source, std::string& previewPath,
                                                      ProgressCallback callback, void* userData) {
    // Emptied first so that the folder-failure return leaves no stale path.
    previewPath.clear();
    auto folder = PreviewFolder();
    if (!folder) {
        // Reports 100 percent even though nothing was copied; the callback's answer is ignored
        // because an error is returned anyway.
        if (callback) (void)callback(userData, 100);
        // A folder error that carries no system errno falls back to kInvalidParameter, so this
        // path never returns kOk.
        return folder.error().sysErrno != 0 ? folder.error().sysErrno : kInvalidParameter;
    }
    return CopyForPreview(source, *folder, previewPath, callback, userData);
}

std::int32_t CLocalBuckupRecovery::ExportFile(const std::string& source, const std::string& destination,
                                              CopyProgressCallback callback, void* userData) {
    // Works on paths alone and never consults the store, so it does not depend on any scan having
    // run.
    return CopyForExport(source, destination, callback, userData);
}

std::int32_t CLocalBuckupRecovery::ExportMessagesCsv(const std::string& path) {
    return StoreExportMessagesCsv(*store_, path);
}

std::int32_t CLocalBuckupRecovery::ExportContactsCsv(const std::string& path) {
    return StoreExportContactsCsv(*store_, path);
}

std::int32_t CLocalBuckupRecovery::ExportWhatsAppText(std::int32_t chatKey, const std::string& path,
                                                      CopyProgressCallback callback, void* userData) {
    // Looks chatKey up in the WhatsApp map held in the store at the time of the call, not in any
    // map the caller holds.
    return WriteWhatsAppText(store_->whatsAppChats, chatKey, path, callback, userData);
}

std::int32_t CLocalBuckupRecovery::ExportQQText(const std::string& account, const std::string& chat,
                                                const std::string& path, CopyProgressCallback callback,
                                                void* userData) {
    // QQ and WeChat share WriteChatText and differ only in which of the store's chat maps they
    // pass.
    return WriteChatText(store_->qqChats, account, chat, path, callback, userData);
}

std::int32_t CLocalBuckupRecovery::ExportWeChatText(const std::string& account, const std::string& chat,
                                                    const std::string& path, CopyProgressCallback callback,
                                                    void* userData) {
    return WriteChatText(store_->weChatChats, account, chat, path, callback, userData);
}

}  // namespace tarvell
