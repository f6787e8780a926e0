#include "export/export_documents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "app/formatting.h"
#include "export/escaping.h"
#include "export/output_names.h"
#include "platform/filesystem.h"
#include "platform/paths.h"

namespace tarvell {
namespace {

constexpr std::string_view kContentMark = "{|content|}";
constexpr std::string_view kTitleMark = "{|title|}";
constexpr std::string_view kPersonMark = "{|person|}";

// Templates are a few kilobytes; anything near this is not one of ours.
constexpr std::uint64_t kMaxTemplateBytes = 16u << 20;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct KindInfo {
    const char* fileName;
    const char* titlePrefix;
};

// Indexed by TemplateKind.
constexpr std::array<KindInfo, kTemplateKinds> kKinds = {{
    {"CallHistory.html", "iPhone's Call History of "},
    {"Notes.html", "iPhone's Notes of "},
    {"contacts.html", "iPhone's Contacts of "},
    {"Sms.html", "iPhone's Messages of "},
    {"WhatsApp.html", "iPhone's WhatsApp Messages of "},
}};

std::size_t Index(TemplateKind kind) { return static_cast<std::size_t>(kind); }

// An output file, closed on every path. Write errors are remembered, not
// reported: a document that cannot be written whole is skipped silently,
// like one that cannot be created.
class OutFile {
public:
    OutFile() = default;
    explicit OutFile(int fd) : fd_(fd) {}
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    OutFile(OutFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OutFile& operator=(OutFile&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~OutFile() { Close(); }

    bool ok() const { return fd_ >= 0; }

    // Hands the bytes to the system at once: text files are meant to hold
    // whole messages when a run is stopped, so nothing waits in a buffer.
    bool Write(std::string_view bytes) {
        while (fd_ >= 0 && !bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                Close();
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return fd_ >= 0;
    }

    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A new file at `wanted` or at its first free numbered name. O_EXCL makes
// "never overwrite" hold even against a file (or a planted symbolic link)
// that appears between the name search and the open; losing that race a
// few times in a row is reported as the error it is.
OutFile CreateNewFile(const std::string& wanted, std::string& path, int& error) {
    error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        path = UniquePath(wanted);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return OutFile(fd);
        error = errno != 0 ? errno : EIO;
        if (error != EEXIST) break;
    }
    return OutFile();
}

// The run's own table documents replace a file of their name. A symbolic
// link at that name is refused instead of followed out of the folder.
OutFile CreateReplacingFile(const std::string& path) {
    return OutFile(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
}

// 0, or the errno of the folder that could not be made.
int MakeFolder(const std::string& folder) {
    auto made = platform::CreateFolders(folder);
    return made ? 0 : (made.error().sysErrno != 0 ? made.error().sysErrno : EIO);
}

std::string ParentFolder(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Text and CSV files keep the line ends text editors on the original
// platform expect: every line feed, also those inside record texts, is
// stored as CR LF.
std::string WithCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// "%10s: %s\n": the label right-aligned in ten columns.
void AppendLongFormLine(std::string& out, std::string_view label, std::string_view value) {
    if (label.size() < 10) out.append(10 - label.size(), ' ');
    out.append(label).append(": ").append(value).push_back('\n');
}

// Every "{|title|}" and, for chat documents, "{|person|}" of a template head
// filled in one pass, so a device or contact name that itself holds a mark
// is never filled a second time.
std::string FillMarks(std::string_view head, std::string_view title, const std::string* person) {
    std::string out;
    out.reserve(head.size() + title.size() + (person ? person->size() : 0));
    std::size_t pos = 0;
    for (std::size_t open = head.find("{|"); open != std::string_view::npos; open = head.find("{|", pos)) {
        std::string_view rest = head.substr(open);
        out.append(head.substr(pos, open - pos));
        if (rest.starts_with(kTitleMark)) {
            out.append(title);
            pos = open + kTitleMark.size();
        } else if (person != nullptr && rest.starts_with(kPersonMark)) {
            out.append(*person);
            pos = open + kPersonMark.size();
        } else {
            out.append("{|");
            pos = open + 2;
        }
    }
    out.append(head.substr(pos));
    return out;
}

std::string Title(TemplateKind kind, std::string_view deviceName) {
    return std::string(kKinds[Index(kind)].titlePrefix) + EscapeHtml(deviceName);
}

// A chat document's head: the template's text before the content mark with
// this conversation's person line.
std::string ChatHead(const TemplateSlot& slot, std::string_view title, const std::string& person) {
    return FillMarks(std::string_view(slot.text).substr(0, slot.text.find(kContentMark)), title, &person);
}

std::int32_t Report(const DocumentSink& sink, std::int32_t percent, std::int32_t error, const std::string& path) {
    return sink.callback != nullptr ? sink.callback(sink.userData, percent, error, path) : 0;
}

// One message as both chat writers see it, whichever app it came from.
struct ChatEntry {
    bool fromMe = false;
    bool deleted = false;
    std::string_view date;
    std::string_view speaker;  // who the document shows as speaking: "Me", a name or a number
    std::string party;         // the other side in the text file: name(number) or the number
    std::string_view text;
};

// The name a reader leaves where no contact matched is not a name to show.
bool IsRealName(std::string_view name) { return !name.empty() && name != "Unknown"; }

// The long-form text file. One that cannot be created is skipped without a
// report; the chat document is still attempted.
void WriteLongFormText(const std::string& wanted, const std::vector<ChatEntry>& entries) {
    std::string path;
    int error = 0;
    OutFile file = CreateNewFile(wanted, path, error);
    if (!file.Write(kByteOrderMark)) return;
    std::string block;
    for (const ChatEntry& e : entries) {
        block.clear();
        AppendLongFormLine(block, e.fromMe ? "To" : "From", e.party);
        AppendLongFormLine(block, "Data", e.date);
        AppendLongFormLine(block, "Content", e.text);
        block.push_back('\n');
        if (!file.Write(WithCrLf(block))) return;
    }
}

// The chat document: built whole, written in one pass, one progress report
// per message. Returns the sink's answer that ended it, or 0.
std::int32_t WriteChatDocument(const std::string& wanted, const std::string& head, const std::string& tail,
                               const std::vector<ChatEntry>& entries, int folderError, const DocumentSink& sink) {
    std::string path;
    int error = 0;
    OutFile file = CreateNewFile(wanted, path, error);
    if (!file.ok()) {
        // The folder that could not be made explains more than the missing
        // folder the open then ran into.
        return Report(sink, 100, folderError != 0 ? folderError : error, path);
    }
    std::string body;
    std::int32_t answer = 0;
    const auto count = static_cast<std::int64_t>(entries.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const ChatEntry& e = entries[static_cast<std::size_t>(i)];
        body.append("<div class=\"date\">Date: ").append(EscapeHtml(e.date)).append(" ");
        body.append(EscapeHtml(e.speaker)).append(":</div>\r\n");
        if (e.fromMe)
            body.append(e.deleted ? "<div class=\"del_send_msg\">" : "<div class=\"send_msg\">");
        else
            body.append(e.deleted ? "<div class=\"del_recv_msg\">" : "<div class=\"recv_msg\">");
        body.append(EscapeHtml(e.text)).append("</div>\r\n");
        answer = Report(sink, static_cast<std::int32_t>((i + 1) * 100 / count), 0, path);
        if (answer != 0) break;
    }
    file.Write(head);
    file.Write(body);
    file.Write(tail);
    file.Close();
    // Without messages nothing was reported, and the item would never count
    // as done.
    if (entries.empty()) return Report(sink, 100, 0, path);
    if (answer != 0) Report(sink, 100, answer, path);
    return answer;
}

void WriteWhatsAppCsv(const std::string& wanted, const std::vector<WhatsAppMessage>& messages) {
    std::string path;
    int error = 0;
    OutFile file = CreateNewFile(wanted, path, error);
    if (!file.Write(kByteOrderMark)) return;
    if (!file.Write(WithCrLf("Chats,Name/Phone,Date,Type,Content\n"))) return;
    std::string line;
    for (const WhatsAppMessage& m : messages) {
        line.clear();
        line.append(CsvField(m.senderName)).push_back(',');
        line.append(CsvField(m.senderNumber)).push_back(',');
        line.append(CsvField(m.date)).push_back(',');
        line.append(m.isFromMe ? "Send" : "Received").push_back(',');
        line.append(CsvField(m.text)).push_back('\n');
        if (!file.Write(WithCrLf(line))) return;
    }
}

void AppendCell(std::string& row, std::string_view htmlText) {
    row.append("<td>").append(htmlText).append("</td>");
}

// A table document replaces the run's earlier one of the same name; one that
// cannot be written is skipped without a report.
void WriteTableDocument(const std::string& path, const TemplateSlot& slot, const std::string& rows) {
    if (rows.empty()) return;
    if (MakeFolder(ParentFolder(path)) != 0) return;
    OutFile file = CreateReplacingFile(path);
    if (file.Write(slot.head) && file.Write(rows)) file.Write(slot.tail);
}

}  // namespace

const char* TemplateFileName(TemplateKind kind) { return kKinds[Index(kind)].fileName; }

ExportDocuments::ExportDocuments(std::string outputFolder, std::string deviceName, DocumentSink sink)
    : outputFolder_(std::move(outputFolder)), deviceName_(std::move(deviceName)), sink_(sink) {}

std::int32_t ExportDocuments::LoadTemplate(TemplateKind kind, const std::string& templateFolder) {
    TemplateSlot& slot = slots_[Index(kind)];
    auto bytes =
        platform::ReadWholeFile(platform::JoinPath(templateFolder, TemplateFileName(kind)), kMaxTemplateBytes);
    if (!bytes) return bytes.error().sysErrno != 0 ? bytes.error().sysErrno : EIO;
    // A template read once in this window is kept; the file is only checked
    // to be readable still.
    if (slot.text.empty()) {
        std::string text(bytes->begin(), bytes->end());
        // Without the mark every document would lose its content; such a
        // file is not a template.
        if (text.find(kContentMark) == std::string::npos) return EINVAL;
        slot.text = std::move(text);
    }
    std::size_t mark = slot.text.find(kContentMark);
    slot.head = FillMarks(std::string_view(slot.text).substr(0, mark), Title(kind, deviceName_), nullptr);
    slot.tail = slot.text.substr(mark + kContentMark.size());
    return 0;
}

void ExportDocuments::StartRun(std::string stamp) {
    stamp_ = std::move(stamp);
    contactRows_.clear();
    callRows_.clear();
    noteRows_.clear();
}

namespace {

// Recovered rows carry a class so the templates can mark them; a reader of
// the document must never take a deleted record for a live one.
const char* RowStart(std::int32_t deleted) { return deleted != 0 ? "\t<tr class=\"deleted\">" : "\t<tr>"; }

}  // namespace

std::int32_t ExportDocuments::AddContactRow(const ContactRecord& contact) {
    std::string phones = EscapeHtml(contact.phone);
    std::string joined;
    joined.reserve(phones.size());
    for (char c : phones) {
        if (c == '\n')
            joined.append("<br />");
        else
            joined.push_back(c);
    }
    contactRows_.append(RowStart(contact.deleted));
    AppendCell(contactRows_, EscapeHtml(contact.name));
    AppendCell(contactRows_, joined);
    AppendCell(contactRows_, EscapeHtml(contact.email));
    AppendCell(contactRows_, EscapeHtml(contact.address));
    AppendCell(contactRows_, EscapeHtml(contact.url));
    AppendCell(contactRows_, EscapeHtml(contact.social));
    AppendCell(contactRows_, EscapeHtml(contact.company));
    contactRows_.append("</tr>\r\n");
    return Report(sink_, 100, 0, ContactsDocumentPath());
}

std::int32_t ExportDocuments::AddCallRow(const CallRecord& call) {
    callRows_.append(RowStart(call.deleted));
    AppendCell(callRows_, EscapeHtml(call.name));
    AppendCell(callRows_, EscapeHtml(call.phone));
    AppendCell(callRows_, EscapeHtml(call.date));
    AppendCell(callRows_, call.direction != 0 ? "Incoming" : "Outgoing");
    // A call that never connected says why instead of "0 Sec".
    AppendCell(callRows_, call.duration != 0 ? FormatDuration(call.duration) : std::string(CallTypeText(call)));
    callRows_.append("</tr>\r\n");
    return Report(sink_, 100, 0, CallHistoryDocumentPath());
}

std::int32_t ExportDocuments::AddNoteRow(const NoteRecord& note) {
    noteRows_.append(RowStart(note.deleted));
    AppendCell(noteRows_, EscapeHtml(note.title));
    AppendCell(noteRows_, EscapeHtml(note.date));
    AppendCell(noteRows_, EscapeHtml(note.content));
    noteRows_.append("</tr>\r\n");
    return Report(sink_, 100, 0, NotesDocumentPath());
}

std::int32_t ExportDocuments::ExportConversation(const MessageRecord& conversation,
                                                 const std::vector<MessageRecord>* messages) {
    const std::string name = conversation.contactName.empty() ? "Unknown" : conversation.contactName;
    const std::string stem =
        SafeFileName(conversation.handle.empty() ? name : name + "(" + conversation.handle + ")");
    // Conversations of one name share a folder; the handle in the stem keeps
    // their files apart.
    const std::string folder =
        platform::WithTrailingSlash(outputFolder_) + "Message/" + SafeFileName(name) + "-" + stamp_ + "/";
    const std::string person = "Name: " + EscapeHtml(name) + ", Phone: " + EscapeHtml(conversation.handle);

    std::vector<ChatEntry> entries;
    if (messages != nullptr) {
        entries.reserve(messages->size());
        for (const MessageRecord& m : *messages) {
            ChatEntry& e = entries.emplace_back();
            e.fromMe = m.isFromMe != 0;
            e.deleted = m.deleted != 0;
            e.date = m.date;
            e.speaker = e.fromMe ? std::string_view("Me") : IsRealName(m.contactName) ? m.contactName : m.handle;
            e.party = OtherPartyText(m);
            e.text = m.text;
        }
    }

    const TemplateSlot& slot = slots_[Index(TemplateKind::kMessages)];
    std::string head = ChatHead(slot, Title(TemplateKind::kMessages, deviceName_), person);

    int folderError = MakeFolder(folder);
    WriteLongFormText(folder + stem + ".txt", entries);
    return WriteChatDocument(folder + stem + ".html", head, slot.tail, entries, folderError, sink_);
}

std::int32_t ExportDocuments::ExportChat(const WhatsAppMessage& chat, const std::vector<WhatsAppMessage>* messages) {
    std::string stemText = chat.conversationName.empty()
                               ? chat.conversationIdentifier
                               : chat.conversationName + "(" + chat.conversationIdentifier + ")";
    // A group's name is its member list, too long and too alike to tell
    // chats apart; its title names it.
    if (chat.conversationName.find(',') != std::string::npos) stemText = chat.chatTitle;
    if (stemText.empty()) stemText = "Unknown";
    const std::string stem = SafeFileName(stemText);
    const std::string folder =
        platform::WithTrailingSlash(outputFolder_) + "WhatsApp Message/" + stem + "-" + stamp_ + "/";
    const std::string person =
        "Name: " + EscapeHtml(chat.conversationName) + ", Phone: " + EscapeHtml(chat.conversationIdentifier);

    static const std::vector<WhatsAppMessage> kNone;
    const std::vector<WhatsAppMessage>& list = messages != nullptr ? *messages : kNone;
    std::vector<ChatEntry> entries;
    entries.reserve(list.size());
    for (const WhatsAppMessage& m : list) {
        ChatEntry& e = entries.emplace_back();
        e.fromMe = m.isFromMe != 0;
        e.deleted = m.deleted != 0;
        e.date = m.date;
        e.speaker = e.fromMe ? std::string_view("Me") : IsRealName(m.senderName) ? m.senderName : m.senderNumber;
        e.party = IsRealName(m.senderName) ? m.senderName + "(" + m.senderNumber + ")" : m.senderNumber;
        e.text = m.text;
    }

    const TemplateSlot& slot = slots_[Index(TemplateKind::kWhatsApp)];
    std::string head = ChatHead(slot, Title(TemplateKind::kWhatsApp, deviceName_), person);

    int folderError = MakeFolder(folder);
    WriteLongFormText(folder + stem + ".txt", entries);
    WriteWhatsAppCsv(folder + stem + ".csv", list);
    return WriteChatDocument(folder + stem + ".html", head, slot.tail, entries, folderError, sink_);
}

void ExportDocuments::WriteTableDocuments(IDravikParse& engine, bool messagesExported) {
    // The row dumps append to what they find, so an earlier run's file goes
    // first.
    if (messagesExported) {
        std::string folder = platform::WithTrailingSlash(outputFolder_) + "Message/";
        MakeFolder(folder);
        std::string csv = folder + "sms.csv";
        ::unlink(csv.c_str());
        engine.ExportMessagesCsv(csv);
    }
    WriteTableDocument(CallHistoryDocumentPath(), slots_[Index(TemplateKind::kCallHistory)], callRows_);
    WriteTableDocument(NotesDocumentPath(), slots_[Index(TemplateKind::kNotes)], noteRows_);
    if (!contactRows_.empty()) {
        MakeFolder(ContactsFolder());
        std::string csv = ContactsFolder() + "Contacts.csv";
        ::unlink(csv.c_str());
        engine.ExportContactsCsv(csv);
        WriteTableDocument(ContactsDocumentPath(), slots_[Index(TemplateKind::kContacts)], contactRows_);
    }
}

std::string ExportDocuments::CallHistoryDocumentPath() const {
    return platform::WithTrailingSlash(outputFolder_) + "CallHistory/CallHistory_" + stamp_ + ".html";
}

std::string ExportDocuments::NotesDocumentPath() const {
    return platform::WithTrailingSlash(outputFolder_) + "Notes/Notes_" + stamp_ + ".html";
}

std::string ExportDocuments::ContactsFolder() const {
    return platform::WithTrailingSlash(outputFolder_) + "Contacts/" + stamp_ + "/";
}

std::string ExportDocuments::ContactsDocumentPath() const { return ContactsFolder() + "Contacts.html"; }

}  // namespace tarvell
