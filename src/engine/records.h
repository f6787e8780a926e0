// The records every scan fills and every view, export and printout reads.
//
// Plain value types: copied by value into lists, never changed after they are
// handed to the caller. Every record of a database category begins with
// `deleted` (0 = live row, 1 = row carved out of deleted space) so live and
// recovered rows travel in one list. Text is UTF-8; numbers are 32-bit unless
// a field says otherwise. Field order is declaration order, which the readers
// follow when they fill a record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tarvell {

// One SMS or iMessage message.
struct MessageRecord {
    std::int32_t deleted = 0;
    std::int32_t isFromMe = 0;      // 1 = sent by the device owner
    std::int32_t rowId = 0;         // the message row id
    std::int32_t handleId = 0;      // the other party's handle row; key of MessageMap
    std::string date;               // local time, "YYYY-MM-DD hh:mm:ss"
    std::string handle;             // the other party's address (phone or e-mail)
    std::string contactName;        // first contact whose phone text contains the handle
    std::string text;
    std::string attachment;         // attachment reference joined by row id, or empty
};

// One address book person.
struct ContactRecord {
    std::int32_t deleted = 0;
    std::string email;    // all e-mail values, joined with "\n"
    std::string address;  // postal address text
    std::string social;   // social profile text
    std::string url;      // URL values
    std::string phone;    // all phone numbers, joined with "\n"
    std::string company;  // organisation
    std::string name;     // display name; "No Name" when the reader finds none
};

// One call history entry.
struct CallRecord {
    std::int32_t deleted = 0;
    std::int32_t direction = 0;  // non-zero = incoming, 0 = outgoing
    std::int32_t duration = 0;   // seconds; 0 = the call did not connect
    std::string date;
    std::string phone;
    std::string name;
};

// One note.
struct NoteRecord {
    std::int32_t deleted = 0;
    std::int32_t noteId = 0;
    std::string date;     // shown as "Date:"
    std::string title;    // shown as "Title:"
    std::string content;  // shown as "Notes:"
};

// One message attachment file found through the manifest.
struct AttachmentItem {
    std::int32_t deleted = 0;    // always 0: attachments are files, not rows
    std::uint32_t size = 0;      // low 32 bits of the file size; size 0 is never listed
    std::string name;            // display name with the detected extension in capitals
    std::string path;            // backup folder + "/" + hashed name
};

// One camera roll, photo stream or WhatsApp attachment file.
struct MediaItem {
    std::uint32_t size = 0;  // low 32 bits of the file size
    std::string name;        // display file name
    std::string path;        // the backup file, or the local copy of a device file
};

// One media file inside an app's folder.
struct AppMediaItem {
    std::uint32_t size = 0;  // low 32 bits of the file size
    std::string app;         // app name taken from the domain, or "other"
    std::string name;        // display name with the detected extension in capitals
    std::string path;        // the backup file, or the local copy of a device file
};

// One QQ or WeChat message.
struct ChatMessage {
    std::int32_t deleted = 0;
    std::int32_t isFromMe = 0;
    std::int32_t rowId = 0;  // 0 for rows carved out of deleted space
    std::string date;
    std::string sender;      // left empty by the readers
    std::string text;
    std::string extra;       // left empty by the readers
};

// One WhatsApp message.
struct WhatsAppMessage {
    std::int32_t deleted = 0;
    std::int32_t isFromMe = 0;
    std::int32_t rowId = 0;      // 0 for rows carved out of deleted space
    std::int32_t chatKey = 0;    // the chat session; key of WhatsAppMap
    std::int32_t senderKey = 0;  // the group member row that sent it (groups only)
    std::string date;
    std::string senderName;      // "Me" for the owner; the partner or member name; may be empty
    std::string text;
    std::string senderNumber;    // the partner's or member's identifier; empty for the owner
    std::string conversationName;        // member names joined with "," (group) or the partner
    std::string conversationIdentifier;  // member identifiers joined with "," or the partner's
    std::string chatTitle;       // the session's partner name ("Chats" column)
    std::string extraText;       // left empty by the reader
};

// handle id -> messages of that conversation in reading order.
using MessageMap = std::map<std::int32_t, std::vector<MessageRecord>>;
// account -> chat -> messages. The device engine keys accounts by the path of
// the account's database copy.
using ChatMap = std::map<std::string, std::map<std::string, std::vector<ChatMessage>>>;
// chat key -> messages.
using WhatsAppMap = std::map<std::int32_t, std::vector<WhatsAppMessage>>;

using ContactList = std::vector<ContactRecord>;
using CallList = std::vector<CallRecord>;
using NoteList = std::vector<NoteRecord>;
using AttachmentList = std::vector<AttachmentItem>;
using MediaList = std::vector<MediaItem>;
using AppMediaList = std::vector<AppMediaItem>;

// How a call is named to the user: connected calls by direction, unconnected
// ones as missed (incoming) or canceled (outgoing).
const char* CallTypeText(const CallRecord& call);

// The other party of a message as shown in exports and printouts: the contact
// name with the handle in parentheses, or the handle alone when no real name
// is known.
std::string OtherPartyText(const MessageRecord& message);

// "To:" for a sent message, "From:" for a received one.
const char* DirectionLabel(const MessageRecord& message);

}  // namespace tarvell
