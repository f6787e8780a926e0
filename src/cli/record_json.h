// The records as JSON objects for scripts: every field of the record, named
// in snake_case, in declaration order.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <vector>

#include "engine/records.h"

namespace tarvell::cli {

using Json = nlohmann::ordered_json;

Json ToJson(const MessageRecord& r);
Json ToJson(const ContactRecord& r);
Json ToJson(const CallRecord& r);
Json ToJson(const NoteRecord& r);
Json ToJson(const ChatMessage& r);
Json ToJson(const WhatsAppMessage& r);
Json ToJson(const MediaItem& r);
Json ToJson(const AppMediaItem& r);
Json ToJson(const AttachmentItem& r);

// A list of records or files as a JSON array.
template <typename Record>
Json RecordListJson(const std::vector<Record>& records) {
    Json rows = Json::array();
    for (const auto& r : records) rows.push_back(ToJson(r));
    return rows;
}

// Conversations or chats: one {"key", "messages"} object per key.
template <typename Key, typename Record>
Json ConversationsJson(const std::map<Key, std::vector<Record>>& map) {
    Json list = Json::array();
    for (const auto& [key, messages] : map) list.push_back({{"key", key}, {"messages", RecordListJson(messages)}});
    return list;
}

}  // namespace tarvell::cli
