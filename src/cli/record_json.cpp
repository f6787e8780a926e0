/*
 * Turns each kind of scanned record into one JSON object whose snake_case keys name the record's
 * fields, with one ToJson overload per record type, so a caller gets the right converter just by
 * passing the record. Message-like and contact-like records carry a "deleted" flag. Plain media
 * items carry only size, name and path.
 */
#include "cli/record_json.h"

namespace tarvell::cli {

// Keys keep the record's own field names, spelled in snake_case. The "deleted" flag comes first in
// each deletable record so a reader can tell live rows from recovered ones.
Json ToJson(const MessageRecord& r) {
    return {{"deleted", r.deleted}, {"is_from_me", r.isFromMe}, {"row_id", r.rowId}, {"handle_id", r.handleId},
            {"date", r.date},       {"handle", r.handle},        {"contact_name", r.contactName},
            {"text", r.text},       {"attachment", r.attachment}};
}
Json ToJson(const ContactRecord& r) {
    return {{"deleted", r.deleted}, {"email", r.email},     {"address", r.address}, {"social", r.social},
            {"url", r.url},         {"phone", r.phone},     {"company", r.company}, {"name", r.name}};
}
Json ToJson(const CallRecord& r) {
    return {{"deleted", r.deleted}, {"direction", r.direction}, {"duration", r.duration},
            {"date", r.date},       {"phone", r.phone},         {"name", r.name}};
}
Json ToJson(const NoteRecord& r) {
    return {{"deleted", r.deleted}, {"note_id", r.noteId}, {"date", r.date}, {"title", r.title},
            {"content", r.content}};
}
Json ToJson(const ChatMessage& r) {
    return {{"deleted", r.deleted}, {"is_from_me", r.isFromMe}, {"row_id", r.rowId}, {"date", r.date},
            {"sender", r.sender},   {"text", r.text},           {"extra", r.extra}};
}
Json ToJson(const WhatsAppMessage& r) {
    return {{"deleted", r.deleted},
            {"is_from_me", r.isFromMe},
            {"row_id", r.rowId},
            {"chat_key", r.chatKey},
            {"sender_key", r.senderKey},
            {"date", r.date},
            {"sender_name", r.senderName},
            {"text", r.text},
            {"sender_number", r.senderNumber},
            {"conversation_name", r.conversationName},
            {"conversation_identifier", r.conversationIdentifier},
            {"chat_title", r.chatTitle},
            {"extra_text", r.extraText}};
}

// Media items have no "deleted" key, unlike AttachmentItem below, because they are files rather
// than database rows.
Json ToJson(const MediaItem& r) { return {{"size", r.size}, {"name", r.name}, {"path", r.path}}; }
Json ToJson(const AppMediaItem& r) {
    return {{"size", r.size}, {"app", r.app}, {"name", r.name}, {"path", r.path}};
}
// Attachments keep the "deleted" flag alongside the file fields of a media item.
Json ToJson(const AttachmentItem& r) {
    return {{"deleted", r.deleted}, {"size", r.size}, {"name", r.name}, {"path", r.path}};
}

}  // namespace tarvell::cli
