// The documents an export writes itself: HTML from the five templates (table
// documents of contacts, calls and notes; one document per conversation or
// chat), the long-form chat text files, the WhatsApp chat CSV, and the
// requests for the carved row dumps. Media are plain copies made by the
// engine and have no format here.
//
// Every text from a backup is escaped before it goes into HTML, every name
// from a backup becomes one safe path component, and no file that exists is
// overwritten except the run's own table documents and row dumps.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "engine/progress.h"
#include "engine/recovery_engine.h"
#include "engine/records.h"

namespace tarvell {

enum class TemplateKind { kCallHistory, kNotes, kContacts, kMessages, kWhatsApp };
inline constexpr std::size_t kTemplateKinds = 5;

// "CallHistory.html", ... in the template folder.
const char* TemplateFileName(TemplateKind kind);

struct TemplateSlot {
    std::string text;  // the whole template file
    std::string head;  // before "{|content|}", title filled in
    std::string tail;  // after "{|content|}"
};

// Where a document's progress goes: the export job's sink.
struct DocumentSink {
    CopyProgressCallback callback = nullptr;
    void* userData = nullptr;
};

class ExportDocuments {
public:
    // `outputFolder` is the user's chosen folder; `deviceName` goes into the
    // documents' titles.
    ExportDocuments(std::string outputFolder, std::string deviceName, DocumentSink sink);

    // Loads one template from `templateFolder` + its file name. 0, or the
    // system error when it cannot be read.
    std::int32_t LoadTemplate(TemplateKind kind, const std::string& templateFolder);

    // Starts a run: fixes the run stamp and empties the rows buffers.
    void StartRun(std::string stamp);
    const std::string& stamp() const { return stamp_; }

    // Appends a row to its table document and reports the item done with the
    // document's path. Returns the sink's answer.
    std::int32_t AddContactRow(const ContactRecord& contact);
    std::int32_t AddCallRow(const CallRecord& call);
    std::int32_t AddNoteRow(const NoteRecord& note);

    // Writes one conversation's text file and HTML document. `messages` is
    // the conversation's list (null: none). Returns 0, or the sink's
    // non-zero answer that ended it.
    std::int32_t ExportConversation(const MessageRecord& conversation, const std::vector<MessageRecord>* messages);
    // Writes one WhatsApp chat's text file, CSV file and HTML document.
    std::int32_t ExportChat(const WhatsAppMessage& chat, const std::vector<WhatsAppMessage>* messages);

    // Ends the run: the message row dump when `messagesExported`, then the
    // call history and notes documents, then the contacts row dump and
    // document, each only when it has rows.
    void WriteTableDocuments(IDravikParse& engine, bool messagesExported);

    // Paths of the run's table documents.
    std::string CallHistoryDocumentPath() const;
    std::string NotesDocumentPath() const;
    std::string ContactsFolder() const;  // out/Contacts/stamp/
    std::string ContactsDocumentPath() const;

private:
    std::string outputFolder_;
    std::string deviceName_;
    DocumentSink sink_;
    std::string stamp_;
    std::array<TemplateSlot, kTemplateKinds> slots_;
    std::string contactRows_;
    std::string callRows_;
    std::string noteRows_;
};

}  // namespace tarvell
