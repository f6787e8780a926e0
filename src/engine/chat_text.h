// The engines' short text form of one chat: per message a line with the
// date and who spoke, then the text indented by four spaces. UTF-8 with a
// byte order mark and CR LF line ends, flushed after every message so a
// stopped export leaves whole messages.
#pragma once

#include <cstdint>
#include <string>

#include "engine/progress.h"
#include "engine/records.h"

namespace tarvell {

// A chat missing from the map leaves an empty file (the byte order mark
// only) and returns 0.
std::int32_t WriteWhatsAppText(const WhatsAppMap& chats, std::int32_t chatKey, const std::string& path,
                               CopyProgressCallback callback, void* userData);
std::int32_t WriteChatText(const ChatMap& chats, const std::string& account, const std::string& chat,
                           const std::string& path, CopyProgressCallback callback, void* userData);

}  // namespace tarvell
