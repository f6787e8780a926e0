/*
 * Checks two record helpers case by case: how a call's type text follows from its duration and
 * direction, and how a message's other party and direction label are shown.
 */
#include "engine/records.h"

#include <gtest/gtest.h>

namespace tarvell {
namespace {

// A duration above zero chooses between Incoming and Outgoing, and zero or below gives Missed or
// Canceled, with the direction choosing within each pair.
TEST(RecordsTest, CallTypeFollowsDurationThenDirection) {
    struct Case {
        std::int32_t direction, duration;
        const char* text;
    };
    const Case cases[] = {
        {1, 30, "Incoming"}, {0, 30, "Outgoing"}, {1, 0, "Missed"}, {0, 0, "Canceled"},
        {-1, 0, "Missed"},  // any non-zero direction is incoming
        {0, -3, "Canceled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction << "/" << c.duration);
        CallRecord call;
        call.direction = c.direction;
        call.duration = c.duration;
        EXPECT_STREQ(CallTypeText(call), c.text);
    }
}

TEST(RecordsTest, OtherPartyShowsNameOnlyWhenItIsAName) {
    struct Case {
        const char* name;
        const char* handle;
        const char* text;
    };
    // A name is shown with the handle in brackets, unless it is empty or exactly Unknown, in which
    // case the handle alone is shown.
    const Case cases[] = {
        {"Ada Example", "+15550100", "Ada Example(+15550100)"},
        {"", "+15550100", "+15550100"},
        {"Unknown", "+15550100", "+15550100"},
        {"unknown", "+15550100", "unknown(+15550100)"},  // only the exact text is a placeholder
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageRecord m;
        m.contactName = c.name;
        m.handle = c.handle;
        EXPECT_EQ(OtherPartyText(m), c.text);
    }
    MessageRecord sent;
    sent.isFromMe = 1;
    // A record with isFromMe set gives To:, and a default record gives From:.
    EXPECT_STREQ(DirectionLabel(sent), "To:");
    EXPECT_STREQ(DirectionLabel(MessageRecord{}), "From:");
}

}  // namespace
}  // namespace tarvell
