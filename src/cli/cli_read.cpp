// `tarvell read`: one category reader over one database, as the scan runs
// it; and `tarvell detect`: what files are, by their leading bytes.
#include <iostream>
#include <map>

#include "app/formatting.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/record_json.h"
#include "engine/media_detect.h"
#include "platform/filesystem.h"
#include "platform/status_codes.h"
#include "sqlite/readers.h"

namespace tarvell::cli {
namespace {

// Suffix that marks a row the reader flagged as deleted, and empty otherwise.
std::string Deleted(std::int32_t deleted) { return deleted ? "  [deleted]" : ""; }

// Codes without their own text are shown by number.
std::string ErrorText(std::int32_t rc) {
    if (rc == kInvalidParameter) return "not an SQLite 3 database";
    if (rc == kNoWhatsAppMessages) return "no WhatsApp message table (ZWAMESSAGE) in this file";
    if (rc == kShortRead) return "the file is damaged (it ends early); the rows found before are listed";
    return "error " + std::to_string(rc);
}

}  // namespace

// Builds both forms in one pass, doc for --json and text for the terminal, and prints only one of
// them at the end.
int RunRead(const ReadOptions& o) {
    if (!platform::FileExists(o.database)) {
        PrintError("database '" + o.database + "' does not exist or is not a file");
        return kExitFailure;
    }
    // The address book is optional, and only the messages and calls readers receive it.
    if (!o.addressBook.empty() && !platform::FileExists(o.addressBook)) {
        PrintError("address book '" + o.addressBook + "' does not exist or is not a file");
        return kExitFailure;
    }
    Json doc{{"database", o.database}, {"category", o.category}};
    std::int32_t rc = kOk;
    bool empty = true;
    std::string text;
    // Each line is made terminal-safe on its own before its newline is added, so a line break
    // inside a field prints as \x0A.
    auto line = [&text](const std::string& l) { text += TerminalSafe(l) + "\n"; };

    if (o.category == "messages") {
        MessageMap map;
        std::uint64_t maxRowId = 0;
        rc = ReadMessages(o.database, o.addressBook, ProgressSlice{}, map, maxRowId);
        empty = map.empty();
        doc["max_row_id"] = maxRowId;
        doc["conversations"] = ConversationsJson(map);
        // Conversations are keyed by handle id, and the first message supplies the other party's
        // name for the header line.
        for (const auto& [handleId, messages] : map) {
            const MessageRecord& first = messages.front();
            line("== " + OtherPartyText(first) + " (handle " + std::to_string(handleId) + ", " +
                 std::to_string(messages.size()) + " messages)");
            for (const auto& m : messages)
                line(m.date + "  " + DirectionLabel(m) + "  " + m.text +
                     (m.attachment.empty() ? "" : "  <" + m.attachment + ">") + Deleted(m.deleted));
        }
    } else if (o.category == "contacts") {
        ContactList contacts;
        std::uint64_t maxRowId = 0;
        rc = ReadContacts(o.database, contacts, maxRowId);
        empty = contacts.empty();
        doc["max_row_id"] = maxRowId;
        doc["records"] = RecordListJson(contacts);
        for (const auto& c : contacts) {
            std::string phones = c.phone;
            // Newlines in phone become commas, so "555\n666" prints as "555,666" on the contact's
            // single line.
            for (auto& ch : phones) if (ch == '\n') ch = ',';
            line(c.name + "  " + phones + (c.email.empty() ? "" : "  " + c.email) +
                 (c.company.empty() ? "" : "  (" + c.company + ")") + Deleted(c.deleted));
        }
    } else if (o.category == "calls") {
        CallList calls;
        rc = ReadCalls(o.database, o.addressBook, calls);
        empty = calls.empty();
        doc["records"] = RecordListJson(calls);
        for (const auto& c : calls)
            line(c.date + "  " + CallTypeText(c) + "  " + FormatDuration(c.duration) + "  " + c.phone +
                 (c.name.empty() ? "" : "  " + c.name) + Deleted(c.deleted));
    } else if (o.category == "notes") {
        NoteList notes;
        rc = ReadNotes(o.database, notes);
        empty = notes.empty();
        doc["records"] = RecordListJson(notes);
        for (const auto& n : notes) {
            line("== " + (n.title.empty() ? std::string("(no title)") : n.title) +
                 (n.date.empty() ? "" : "  " + n.date) + Deleted(n.deleted));
            // Note text keeps its lines; each is made safe on its own.
            std::size_t start = 0;
            // Splits the note on every '\n': "a\nb" gives two lines, a trailing newline gives an
            // empty last line, and empty content gives one empty line.
            for (std::size_t nl = n.content.find('\n'); ; nl = n.content.find('\n', start)) {
                line(n.content.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
                if (nl == std::string::npos) break;
                start = nl + 1;
            }
        }
    } else if (o.category == "whatsapp") {
        WhatsAppMap map;
        rc = ReadWhatsApp(o.database, map);
        empty = map.empty();
        doc["conversations"] = ConversationsJson(map);
        for (const auto& [key, messages] : map) {
            const auto& first = messages.front();
            // A chat that has no name is headed by its identifier instead.
            line("== " + (first.conversationName.empty() ? first.conversationIdentifier : first.conversationName) +
                 " (chat " + std::to_string(key) + ", " + std::to_string(messages.size()) + " messages)");
            for (const auto& m : messages)
                line(m.date + "  " + (m.senderName.empty() ? m.senderNumber : m.senderName) + ": " + m.text +
                     Deleted(m.deleted));
        }
    } else {
        std::map<std::string, std::vector<ChatMessage>> chats;
        // Any category not matched above, other than "qq", is read with the WeChat reader.
        rc = o.category == "qq" ? ReadQQ(o.database, chats) : ReadWeChat(o.database, chats);
        empty = chats.empty();
        doc["conversations"] = ConversationsJson(chats);
        for (const auto& [key, messages] : chats) {
            line("== " + key + " (" + std::to_string(messages.size()) + " messages)");
            for (const auto& m : messages)
                line(m.date + "  " + (m.isFromMe ? "To:" : "From:") + "  " + m.text + Deleted(m.deleted));
        }
    }

    doc["result_code"] = rc;
    // A failure with nothing read ends the command with kExitFailure. A failure after some rows
    // were read, such as kShortRead, only warns, and the rows are still printed.
    if (rc != kOk && empty) {
        PrintError("'" + o.database + "': " + ErrorText(rc));
        return kExitFailure;
    }
    if (rc != kOk) PrintWarning("'" + o.database + "': " + ErrorText(rc));
    if (o.json) {
        PrintJson(doc);
    } else {
        // In text mode, empty text means no reader produced a row.
        std::cout << (text.empty() ? std::string("Nothing found.\n") : text);
    }
    return kExitOk;
}

// The exit status turns to failure only when a file cannot be opened; short or unrecognised files
// keep kExitOk.
int RunDetect(const DetectOptions& o) {
    int status = kExitOk;
    Json list = Json::array();
    std::int64_t counter = 0;
    for (const auto& file : o.files) {
        std::string name;
        std::int32_t rc = DetectFile(file, counter, name);
        // The extension is whatever follows the first dot of the detected name, so "x.jpg" gives
        // "jpg". A name without a dot yields the whole name, since npos + 1 wraps to 0.
        std::string extension = name.empty() ? "" : name.substr(name.find('.') + 1);
        Json entry{{"file", file}};
        if (rc == kShortRead) {
            entry["recognised"] = false;
            // Files under 512 bytes are reported but do not fail the run.
            entry["reason"] = "shorter than 512 bytes";
        } else if (rc != kOk) {
            entry["recognised"] = false;
            entry["reason"] = "cannot open: error " + std::to_string(rc);
            status = kExitFailure;
        } else {
            entry["recognised"] = !extension.empty();
            if (!extension.empty()) entry["extension"] = extension;
        }
        if (!extension.empty()) {
            MediaClass c = ClassOfExtension(extension);
            // Any extension not classed as image or audio is labelled video.
            entry["class"] = c == MediaClass::kImage ? "image" : c == MediaClass::kAudio ? "audio" : "video";
        }
        list.push_back(entry);
        if (!o.json) {
            // Text mode prints the file name, a tab, and then either the class and extension or a
            // dash and the reason.
            std::string what = !extension.empty() ? entry["class"].get<std::string>() + "\t" + extension
                               : entry.contains("reason") ? "-\t" + entry["reason"].get<std::string>()
                                                          : "-\tnot recognised";
            std::cout << TerminalSafe(file) << '\t' << what << '\n';
        }
    }
    // In JSON mode, one document covering all files is printed after the loop.
    if (o.json) PrintJson({{"files", list}});
    return status;
}

}  // namespace tarvell::cli
