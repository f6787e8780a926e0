/*
 * Checks the text forms of durations and byte sizes. Seconds become Sec, Min and Hour parts, and
 * sizes step up through units of 1024 with two decimals.
 */
#include "app/formatting.h"

#include <gtest/gtest.h>

namespace tarvell {
namespace {

TEST(FormattingTest, DurationTexts) {
    struct Case {
        std::int64_t seconds;
        const char* text;
    };
    // 3661 seconds is 1 hour with 61 seconds left, which is 1 minute; seconds drop once hours
    // appear. 360000000000 / 3600 = 100000000 hours.
    const Case cases[] = {
        {0, "0 Sec"},          {59, "59 Sec"},           {60, "1 Min 0 Sec"},
        {3599, "59 Min 59 Sec"}, {3600, "1 Hour 0 Min"}, {3661, "1 Hour 1 Min"},
        {-5, "-5 Sec"},
        // Beyond 32 bits the hours keep counting instead of wrapping.
        {INT64_C(360000000000), "100000000 Hour 0 Min"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(FormatDuration(c.seconds), c.text);
    }
}

TEST(FormattingTest, SizeTexts) {
    struct Case {
        std::int64_t bytes;
        const char* text;
    };
    // 1535 / 1024 ≈ 1.499, shown as 1.50. INT64_MAX / 2^40 ≈ 8388608 TB. Negative counts stay in
    // bytes.
    const Case cases[] = {
        {0, "0 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.00 KB"},
        {1535, "1.50 KB"},
        {1048575, "1024.00 KB"},  // rounds up to the next unit's threshold
        {1048576, "1.00 MB"},
        {1073741824, "1.00 GB"},
        {INT64_C(1) << 40, "1.00 TB"},
        {-1, "-1 Bytes"},
        {INT64_MAX, "8388608.00 TB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(FormatSize(c.bytes), c.text);
    }
}

}  // namespace
}  // namespace tarvell
