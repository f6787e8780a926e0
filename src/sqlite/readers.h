// The category readers: one per kind of data, each turning one database of
// the backup into the records the program shows, live rows and carved
// deleted rows alike. They read through the carving drivers; the SQLite
// library only probes which layout a file has, read-only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/progress.h"
#include "engine/records.h"

namespace tarvell {

// Messages with their addresses, contact names and attachment file names,
// in date order, grouped by handle. `maxRowId` receives the highest live row id.
std::int32_t ReadMessages(const std::string& messageDb, const std::string& addressBook, const ProgressSlice& progress,
                          MessageMap& messages, std::uint64_t& maxRowId);

// Contacts that have a phone number, one number per line, sorted by name.
std::int32_t ReadContacts(const std::string& addressBook, ContactList& contacts, std::uint64_t& maxContactRowId);

// Calls of either call history layout, named from the address book, by date.
std::int32_t ReadCalls(const std::string& callHistory, const std::string& addressBook, CallList& calls);

// Notes with their titles, cleaned of HTML.
std::int32_t ReadNotes(const std::string& notesDb, NoteList& notes);

// WhatsApp chats, grouped by chat session. 1006 when the file has no
// message table.
std::int32_t ReadWhatsApp(const std::string& chatStorage, WhatsAppMap& chats);

// One QQ account's chats, keyed by peer.
std::int32_t ReadQQ(const std::string& qqDb, std::map<std::string, std::vector<ChatMessage>>& chats);

// One WeChat account's chats, keyed by friend user name; messages found
// only on free pages come under "Unknown".
std::int32_t ReadWeChat(const std::string& weChatDb, std::map<std::string, std::vector<ChatMessage>>& chats);

// The column count the last WhatsApp probe saw; 23 before any probe. Kept
// for the whole process: a message table without rows tells nothing, and the
// width of the previous file is the best guess.
std::int32_t LastWhatsAppColumnCount();

}  // namespace tarvell
