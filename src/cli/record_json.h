// The records as JSON objects for scripts: every field of the record, named
// in snake_case, in declaration order.
#pragma once

#include <nlohmann/json.hpp>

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

}  // namespace tarvell::cli
