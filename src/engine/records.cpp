#include "engine/records.h"

namespace tarvell {

const char* CallTypeText(const CallRecord& call) {
    if (call.duration > 0) return call.direction != 0 ? "Incoming" : "Outgoing";
    return call.direction != 0 ? "Missed" : "Canceled";
}

std::string OtherPartyText(const MessageRecord& message) {
    // Readers write "Unknown" where a name lookup failed; it is not a name.
    if (message.contactName.empty() || message.contactName == "Unknown") return message.handle;
    return message.contactName + "(" + message.handle + ")";
}

const char* DirectionLabel(const MessageRecord& message) {
    return message.isFromMe ? "To:" : "From:";
}

}  // namespace tarvell
