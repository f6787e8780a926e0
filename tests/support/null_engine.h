// An engine that does nothing and answers 0 everywhere, for tests that need
// an IDravikParse and care about a few of its operations only: derive and
// override those.
#pragma once

#include "engine/recovery_engine.h"

namespace tarvell::fixtures {

// Every override ignores its arguments: all but one return 0, and none writes to the list, map or
// string it is given. A test therefore sees its containers exactly as it filled them, and no
// progress callback is ever called.
class NullEngine : public IDravikParse {
public:
    std::int32_t Attach(const EngineSource&) override { return 0; }
    std::int32_t SetProgressCallback(ProgressCallback, void*) override { return 0; }
    std::int32_t Reserved(std::int32_t) override { return 0; }
    // The one answer that is not 0: any index is reported as a local backup.
    bool IsLocalBackup(std::int32_t) override { return true; }
    std::int32_t Prepare(const std::string&) override { return 0; }
    // The map is left as the caller passed it, so a test that fills it beforehand reads the same
    // contents back.
    std::int32_t ScanMessages(MessageMap&) override { return 0; }
    std::int32_t ScanAttachments(AttachmentList&) override { return 0; }
    std::int32_t ScanContacts(ContactList&) override { return 0; }
    std::int32_t ScanNotes(NoteList&) override { return 0; }
    std::int32_t ScanCallHistory(CallList&) override { return 0; }
    std::int32_t ScanPhotos(MediaList&, MediaList&) override { return 0; }
    std::int32_t ScanWhatsAppAttachments(MediaList&) override { return 0; }
    std::int32_t ScanAppMedia(AppMediaList&) override { return 0; }
    std::int32_t ScanQQ(ChatMap&) override { return 0; }
    std::int32_t ScanWeChat(ChatMap&) override { return 0; }
    std::int32_t ScanWhatsApp(WhatsAppMap&) override { return 0; }
    // The preview path argument is not written, so it keeps whatever the caller put in it.
    std::int32_t ExtractPreviewFile(const std::string&, std::string&, ProgressCallback, void*) override { return 0; }
    // No file is created at the target path. A test that needs the exported file has to override
    // this.
    std::int32_t ExportFile(const std::string&, const std::string&, CopyProgressCallback, void*) override { return 0; }
    std::int32_t ExportMessagesCsv(const std::string&) override { return 0; }
    std::int32_t ExportContactsCsv(const std::string&) override { return 0; }
    std::int32_t ExportWhatsAppText(std::int32_t, const std::string&, CopyProgressCallback, void*) override {
        return 0;
    }
    std::int32_t ExportQQText(const std::string&, const std::string&, const std::string&, CopyProgressCallback,
                              void*) override {
        return 0;
    }
    std::int32_t ExportWeChatText(const std::string&, const std::string&, const std::string&, CopyProgressCallback,
                                  void*) override {
        return 0;
    }
};

}  // namespace tarvell::fixtures
