// The tables the program carves, each a small description run by the one
// carving driver: which table, how a row is decoded into which record, which
// rows are kept, whether intact cells are reassembled with their overflow
// pages. Every function fills `out` with live rows (deleted 0) and recovered
// rows (deleted 1) in page order and returns 0 or the driver's error code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/records.h"
#include "sqlite/sqlite_file.h"

namespace tarvell {

// Rows of the helper tables the readers join; they are not shown as such.
struct HandleEntry {          // sms.db `handle`
    std::int32_t deleted = 0;
    std::int32_t rowId = 0;
    std::string address;
};
struct AttachmentEntry {      // sms.db `attachment`
    std::int32_t deleted = 0;
    std::int32_t rowId = 0;
    std::string fileName;
};
struct AttachmentLink {       // sms.db `message_attachment_join`
    std::int32_t deleted = 0;
    std::int32_t messageRowId = 0;
    std::int32_t attachmentRowId = 0;
};
struct ChatSessionEntry {     // WhatsApp `ZWACHATSESSION`
    std::int32_t deleted = 0;
    std::int32_t sessionKey = 0;      // the session's row id
    std::string contactIdentifier;    // the part before "@", only when there was one
    std::string partnerName;
};
struct GroupMemberEntry {     // WhatsApp `ZWAGROUPMEMBER`
    std::int32_t deleted = 0;
    std::int32_t rowId = 0;           // 0 for carved rows
    std::int32_t sessionKey = 0;
    std::string memberName;
    std::string memberIdentifier;     // cut before its first "@"
};
struct FriendEntry {          // WeChat `Friend`
    std::int32_t deleted = 0;
    std::string userName;             // column 1
    std::string nickName;             // column 2
    std::int32_t type = 0;            // column 6
};
struct QQConversationEntry {  // QQ `tb_c2cTables`
    std::int32_t deleted = 0;
    std::string tableName;            // a message table name
    std::string peerId;               // the part after its last "_"
};

std::int32_t CarveMessages(CSqliteFile& file, std::vector<MessageRecord>& out);
std::int32_t CarveHandles(CSqliteFile& file, std::vector<HandleEntry>& out);
std::int32_t CarveAttachments(CSqliteFile& file, std::vector<AttachmentEntry>& out);
std::int32_t CarveAttachmentLinks(CSqliteFile& file, std::vector<AttachmentLink>& out);
std::int32_t CarveContacts(CSqliteFile& file, std::vector<ContactRecord>& out);
// `call` or `ZCALLRECORD`, chosen by `file.callRecordLayout`.
std::int32_t CarveCalls(CSqliteFile& file, std::vector<CallRecord>& out);
std::int32_t CarveNoteBodies(CSqliteFile& file, std::vector<NoteRecord>& out);
std::int32_t CarveNotes(CSqliteFile& file, std::vector<NoteRecord>& out);
// Columns chosen by `file.waMessageColumns`.
std::int32_t CarveWhatsAppMessages(CSqliteFile& file, std::vector<WhatsAppMessage>& out);
std::int32_t CarveWhatsAppSessions(CSqliteFile& file, std::vector<ChatSessionEntry>& out);
std::int32_t CarveWhatsAppGroupMembers(CSqliteFile& file, std::vector<GroupMemberEntry>& out);
// A WeChat `Chat_<md5>` table; the reader decides whether free pages are searched.
std::int32_t CarveWeChatMessages(CSqliteFile& file, const std::string& table, bool freePages,
                                 std::vector<ChatMessage>& out);
std::int32_t CarveWeChatFriends(CSqliteFile& file, std::vector<FriendEntry>& out);
std::int32_t CarveQQConversations(CSqliteFile& file, std::vector<QQConversationEntry>& out);
// A QQ `tb_c2cMsg_<peer>` table; rows of another peer than `peer` are dropped.
std::int32_t CarveQQMessages(CSqliteFile& file, const std::string& table, const std::string& peer,
                             std::vector<ChatMessage>& out);

}  // namespace tarvell
