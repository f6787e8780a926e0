/*
 * Runs one export. Run resets the stop flag and counters, fixes the run stamp, and walks the item
 * table in order. It hands each chosen entry to ExportItem, which either has the engine copy a
 * media file into a per-category folder under a free path, or passes a record to ExportDocuments.
 * Every progress report, from an engine copy or from a document, comes back through the static
 * ProgressSink into Report. Report takes the job lock, counts finished items and tells the
 * observer. The table documents are written after the walk, even after a stop.
 */
#include "export/export_job.h"

#include <cstring>
#include <ctime>
#include <string_view>
#include <type_traits>
#include <variant>

#include "export/output_names.h"
#include "platform/paths.h"
#include "platform/status_codes.h"

namespace tarvell {

namespace {

// Output folders of copied files, under the user's chosen folder.
constexpr std::string_view kCameraRollFolder = "Camera Roll";
constexpr std::string_view kPhotoStreamFolder = "Photo Stream";
constexpr std::string_view kAppPhotosFolder = "App Photos";
constexpr std::string_view kAppVideoFolder = "App Video";
constexpr std::string_view kAttachmentsFolder = "Message Attachments";
constexpr std::string_view kWhatsAppAttachmentsFolder = "WhatsApp Attachments";

// Gives the entry's record when its variant holds a pointer to T, and null when it holds another
// alternative.
template <typename T>
const T* RecordOf(const ItemEntry& entry) {
    const T* const* record = std::get_if<const T*>(&entry.record);
    return record == nullptr ? nullptr : *record;
}

}  // namespace

std::string ResultText(std::int32_t code) {
    if (code == kOk) return "Success";
    // 87 is the program's "missing or unreadable source"; every other code a
    // copy or document reports is the system's errno from the output side.
    if (code == kInvalidParameter) return "The file is missing or cannot be read";
    // Negative codes are not errno values, so they are shown only as a number.
    if (code < 0) return "Error " + std::to_string(code);
    // The English text whatever the locale, as the detail list shows it.
    const char* text = strerrordesc_np(code);
    // strerrordesc_np gives null for a number it does not know, so the number is shown instead.
    return text != nullptr ? std::string(text) : "Error " + std::to_string(code);
}

// documents_ is declared after inputs_ and outputFolder_, so it reads them only after they have
// been moved in. Its sink points back at this job, so document progress also goes through Report.
CExportJob::CExportJob(ExportInputs inputs, std::string outputFolder, ExportObserver* observer)
    : inputs_(std::move(inputs)),
      outputFolder_(std::move(outputFolder)),
      observer_(observer),
      documents_(outputFolder_, inputs_.deviceName, DocumentSink{&CExportJob::ProgressSink, this}) {}

std::int32_t CExportJob::LoadTemplates(const std::string& templateFolder) {
    // The first template that fails returns its code, and the kinds after it stay unloaded.
    for (TemplateKind kind : {TemplateKind::kCallHistory, TemplateKind::kNotes, TemplateKind::kContacts,
                              TemplateKind::kMessages, TemplateKind::kWhatsApp}) {
        const std::int32_t result = documents_.LoadTemplate(kind, templateFolder);
        if (result != kOk) return result;
    }
    return kOk;
}

std::int32_t CExportJob::Run(const std::string& stamp) {
    // Clearing the flag here means a Stop from an earlier run does not end this one.
    stop_.store(0);
    finished_.store(0);
    documents_.StartRun(stamp.empty() ? RunStamp(std::time(nullptr)) : stamp);
    // Reset, so that the message row dump is written only when this run exported a conversation.
    messagesExported_ = false;
    done_.store(0);
    failed_.store(0);
    // Items hidden by the deleted-only filter are never written, so they are
    // not counted either: the counter line ends at its total when every
    // item went through.
    total_.store(inputs_.table != nullptr ? inputs_.table->SelectedItems() : 0);

    std::int32_t result = kOk;
    if (inputs_.table != nullptr && inputs_.engine != nullptr) {
        for (const ItemEntry& entry : inputs_.table->entries()) {
            if (stop_.load() != 0) break;
            // Group rows, unchecked items and items hidden by the filter are skipped.
            if (entry.group != 0 || entry.checked == 0 || entry.filtered != 0) continue;
            // The result is not used here. The walk goes on after a failed item, and only the stop
            // flag ends it.
            ExportItem(entry);
        }
        // This is kStopped whenever the flag is set by now, even when Stop came after the last
        // item.
        if (stop_.load() != 0) result = kStopped;
        // Rows already reported as written must reach their documents, so
        // the tables are written after a stop too.
        documents_.WriteTableDocuments(*inputs_.engine, messagesExported_);
    }
    finished_.store(1);
    return result;
}

std::int32_t CExportJob::ExportItem(const ItemEntry& entry) {
    const std::string out = platform::WithTrailingSlash(outputFolder_);
    auto copyInto = [&](std::string_view folder, const std::string& source, const std::string& name) {
        // The name becomes one safe path component. CopyFile then takes a free path, so an
        // existing file gets a "(n)" copy instead of being overwritten.
        return CopyFile(source, out + std::string(folder) + "/" + SafeFileName(name));
    };
    switch (entry.category) {
    case kCategoryCameraRoll:
    case kCategoryPhotoStream:
    case kCategoryWhatsAppAttachments:
        if (const MediaItem* item = RecordOf<MediaItem>(entry)) {
            const std::string_view folder = entry.category == kCategoryCameraRoll    ? kCameraRollFolder
                                            : entry.category == kCategoryPhotoStream ? kPhotoStreamFolder
                                                                                     : kWhatsAppAttachmentsFolder;
            return copyInto(folder, item->path, item->name);
        }
        break;
    case kCategoryAppPhotos:
    case kCategoryAppVideos:
        if (const AppMediaItem* item = RecordOf<AppMediaItem>(entry)) {
            // App media go one level deeper, into a folder named after the app, as "App
            // Photos/<app>/<name>".
            const std::string folder = std::string(entry.category == kCategoryAppPhotos ? kAppPhotosFolder
                                                                                        : kAppVideoFolder) +
                                       "/" + SafeFileName(item->app);
            return copyInto(folder, item->path, item->name);
        }
        break;
    case kCategoryMessageAttachments:
        if (const AttachmentItem* item = RecordOf<AttachmentItem>(entry)) {
            return copyInto(kAttachmentsFolder, item->path, item->name);
        }
        break;
    case kCategoryMessages:
        // Messages are looked up by handleId. A missing map or entry leaves null, which
        // ExportConversation takes as no messages.
        if (const MessageRecord* conversation = RecordOf<MessageRecord>(entry)) {
            const std::vector<MessageRecord>* messages = nullptr;
            if (inputs_.messages != nullptr) {
                auto it = inputs_.messages->find(conversation->handleId);
                if (it != inputs_.messages->end()) messages = &it->second;
            }
            // This is set before the export, so the message row dump is written even when this
            // conversation's export fails.
            messagesExported_ = true;
            return documents_.ExportConversation(*conversation, messages);
        }
        break;
    case kCategoryContacts:
        // Contacts, calls and notes only add rows here; their documents are written at the end of
        // Run.
        if (const ContactRecord* contact = RecordOf<ContactRecord>(entry)) return documents_.AddContactRow(*contact);
        break;
    case kCategoryCallHistory:
        if (const CallRecord* call = RecordOf<CallRecord>(entry)) return documents_.AddCallRow(*call);
        break;
    case kCategoryNotes:
        if (const NoteRecord* note = RecordOf<NoteRecord>(entry)) return documents_.AddNoteRow(*note);
        break;
    case kCategoryWhatsApp:
        if (const WhatsAppMessage* chat = RecordOf<WhatsAppMessage>(entry)) {
            const std::vector<WhatsAppMessage>* messages = nullptr;
            if (inputs_.whatsApp != nullptr) {
                auto it = inputs_.whatsApp->find(chat->chatKey);
                if (it != inputs_.whatsApp->end()) messages = &it->second;
            }
            return documents_.ExportChat(*chat, messages);
        }
        break;
    default:
        break;
    }
    // An unknown category, or a record of another type, returns kOk without any report, so done
    // does not count it.
    return kOk;
}

std::int32_t CExportJob::CopyFile(const std::string& source, const std::string& destination) {
    // The engine reports this copy through ProgressSink, with the job as userData.
    return inputs_.engine->ExportFile(source, UniquePath(destination), &CExportJob::ProgressSink, this);
}

std::int32_t CExportJob::ProgressSink(void* userData, std::int32_t percent, std::int32_t errorCode,
                                      const std::string& path) {
    return static_cast<CExportJob*>(userData)->Report(percent, errorCode, path);
}

std::int32_t CExportJob::Report(std::int32_t percent, std::int32_t errorCode, const std::string& path) {
    // The mutex is recursive, so an observer that takes lock() on the job's thread during a report
    // does not deadlock.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Once Stop was asked, reports count nothing and answer kStopped, so the item in work is not
    // counted as done.
    if (stop_.load() != 0) return kStopped;
    // Only the 100 percent report finishes an item. A copy reporting 0, 50 and 100 adds one to
    // done, and one to failed too when its code is non-zero.
    if (percent == 100) {
        ExportDetailLine line;
        line.path = path;
        if (errorCode == kOk) {
            line.status = ResultText(kOk);
        } else {
            line.status = ResultText(errorCode);
            line.failed = true;
            failed_.fetch_add(1);
        }
        done_.fetch_add(1);
        if (observer_ != nullptr) observer_->OnItemDone(line);
    }
    // The observer gets every report, the finishing one included, after OnItemDone.
    if (observer_ != nullptr) observer_->OnProgress(percent, path, done_.load(), failed_.load(), total_.load());
    return kOk;
}

}  // namespace tarvell
