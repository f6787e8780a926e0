// The recovery interface: everything a scan, a preview or an export asks of a
// source goes through IDravikParse. One engine per scan; it keeps its maps,
// row id marks and work copies for the previews and exports that follow.
//
// Operations return the program's result codes (platform/status_codes.h):
// 0 success, 2 stopped through the callback, 87 a needed file missing, a
// system error from a file operation, or the callback's own non-zero answer.
// The engine takes no locks; one thread uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/progress.h"
#include "engine/records.h"

namespace tarvell {

class CBackupStore;
class iPhone;  // the connected device (device link)

// What an engine works on: a backup store for the local engine, a device for
// the device engine.
struct EngineSource {
    CBackupStore* backupStore = nullptr;
    iPhone* device = nullptr;
};

// The operations in their fixed order.
class IDravikParse {
public:
    virtual std::int32_t Attach(const EngineSource& source) = 0;                             // 0
    virtual std::int32_t SetProgressCallback(ProgressCallback callback, void* userData) = 0; // 1
    virtual std::int32_t Reserved(std::int32_t value) = 0;                                   // 2
    virtual bool IsLocalBackup(std::int32_t ignored) = 0;                                    // 3
    // Makes the source readable: decrypts or backs up, reads the manifest.
    virtual std::int32_t Prepare(const std::string& password) = 0;                           // 4
    virtual std::int32_t ScanMessages(MessageMap& messages) = 0;                             // 5
    virtual std::int32_t ScanAttachments(AttachmentList& attachments) = 0;                   // 6
    virtual std::int32_t ScanContacts(ContactList& contacts) = 0;                            // 7
    virtual std::int32_t ScanNotes(NoteList& notes) = 0;                                     // 8
    virtual std::int32_t ScanCallHistory(CallList& calls) = 0;                               // 9
    virtual std::int32_t ScanPhotos(MediaList& cameraRoll, MediaList& photoStream) = 0;      // 10
    virtual std::int32_t ScanWhatsAppAttachments(MediaList& attachments) = 0;                // 11
    virtual std::int32_t ScanAppMedia(AppMediaList& media) = 0;                              // 12
    virtual std::int32_t ScanQQ(ChatMap& chats) = 0;                                         // 13
    virtual std::int32_t ScanWeChat(ChatMap& chats) = 0;                                     // 14
    virtual std::int32_t ScanWhatsApp(WhatsAppMap& chats) = 0;                               // 15
    // Copies a recognised picture, sound or video to the preview folder's
    // "tmp.jpg", "tmp.wav" or "tmp.avi" and names it in `previewPath`.
    virtual std::int32_t ExtractPreviewFile(const std::string& source, std::string& previewPath,
                                            ProgressCallback callback, void* userData) = 0;  // 16
    // Copies `source` to `destination`, creating its folder.
    virtual std::int32_t ExportFile(const std::string& source, const std::string& destination,
                                    CopyProgressCallback callback, void* userData) = 0;      // 17
    // Every message row, live and carved, as literal values (the row dump).
    virtual std::int32_t ExportMessagesCsv(const std::string& path) = 0;                     // 18
    // Every contact row, live and carved.
    virtual std::int32_t ExportContactsCsv(const std::string& path) = 0;                     // 19
    // Short text form of one chat, from the engine's copy of the scan's map.
    virtual std::int32_t ExportWhatsAppText(std::int32_t chatKey, const std::string& path,
                                            CopyProgressCallback callback, void* userData) = 0;  // 20
    virtual std::int32_t ExportQQText(const std::string& account, const std::string& chat, const std::string& path,
                                      CopyProgressCallback callback, void* userData) = 0;        // 21
    virtual std::int32_t ExportWeChatText(const std::string& account, const std::string& chat,
                                          const std::string& path, CopyProgressCallback callback,
                                          void* userData) = 0;                                   // 22
    virtual ~IDravikParse() = default;                                                           // 23
};

// Engine kinds of CreateRecoveryEngine.
inline constexpr std::int32_t kDeviceEngine = 0;
inline constexpr std::int32_t kLocalBackupEngine = 1;

// Builds and attaches an engine: kLocalBackupEngine on `source.backupStore`.
// Any other kind, or a source the kind cannot use, yields no engine. The
// device engine comes with the device link.
std::unique_ptr<IDravikParse> CreateRecoveryEngine(std::int32_t kind, const EngineSource& source);

// The local-backup engine: every operation forwards to the store's
// operations (engine/backup_scan.h).
class CLocalBuckupRecovery final : public IDravikParse {
public:
    std::int32_t Attach(const EngineSource& source) override;
    std::int32_t SetProgressCallback(ProgressCallback callback, void* userData) override;
    std::int32_t Reserved(std::int32_t value) override;
    bool IsLocalBackup(std::int32_t ignored) override;
    std::int32_t Prepare(const std::string& password) override;
    std::int32_t ScanMessages(MessageMap& messages) override;
    std::int32_t ScanAttachments(AttachmentList& attachments) override;
    std::int32_t ScanContacts(ContactList& contacts) override;
    std::int32_t ScanNotes(NoteList& notes) override;
    std::int32_t ScanCallHistory(CallList& calls) override;
    std::int32_t ScanPhotos(MediaList& cameraRoll, MediaList& photoStream) override;
    std::int32_t ScanWhatsAppAttachments(MediaList& attachments) override;
    std::int32_t ScanAppMedia(AppMediaList& media) override;
    std::int32_t ScanQQ(ChatMap& chats) override;
    std::int32_t ScanWeChat(ChatMap& chats) override;
    std::int32_t ScanWhatsApp(WhatsAppMap& chats) override;
    std::int32_t ExtractPreviewFile(const std::string& source, std::string& previewPath, ProgressCallback callback,
                                    void* userData) override;
    std::int32_t ExportFile(const std::string& source, const std::string& destination,
                            CopyProgressCallback callback, void* userData) override;
    std::int32_t ExportMessagesCsv(const std::string& path) override;
    std::int32_t ExportContactsCsv(const std::string& path) override;
    std::int32_t ExportWhatsAppText(std::int32_t chatKey, const std::string& path, CopyProgressCallback callback,
                                    void* userData) override;
    std::int32_t ExportQQText(const std::string& account, const std::string& chat, const std::string& path,
                              CopyProgressCallback callback, void* userData) override;
    std::int32_t ExportWeChatText(const std::string& account, const std::string& chat, const std::string& path,
                                  CopyProgressCallback callback, void* userData) override;

private:
    CBackupStore* store_ = nullptr;
};

}  // namespace tarvell
