/*
 * Turns durations and byte counts into short English texts through one printf-style helper, which
 * writes into a fixed stack buffer and trims the result to what the buffer held.
 */
#include "app/formatting.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace tarvell {
namespace {

// Each number is formatted into a buffer of 255 characters, far more than
// any 64-bit value or "%.2f" of one needs.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    char buf[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return {};
    // vsnprintf returns the length it would have written, so clamping to 255 keeps the copy inside
    // buf.
    return std::string(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
}

}  // namespace

std::string FormatDuration(std::int64_t seconds) {
    if (seconds >= 3600) {
        std::int64_t hours = seconds / 3600;
        // For example, 3725 seconds gives 1 hour and (3725 - 3600) / 60 = 2 minutes, so "1 Hour 2
        // Min"; the 5 leftover seconds are dropped.
        std::int64_t minutes = (seconds - hours * 3600) / 60;
        return Format("%" PRId64 " Hour %" PRId64 " Min", hours, minutes);
    }
    if (seconds >= 60) return Format("%" PRId64 " Min %" PRId64 " Sec", seconds / 60, seconds % 60);
    return Format("%" PRId64 " Sec", seconds);
}

std::string FormatSize(std::int64_t bytes) {
    struct Step {
        std::int64_t threshold;
        const char* unit;
    };
    static constexpr Step kSteps[] = {
        {std::int64_t{1} << 40, " TB"},
        {std::int64_t{1} << 30, " GB"},
        {std::int64_t{1} << 20, " MB"},
        {std::int64_t{1} << 10, " KB"},
    };
    // kSteps runs largest first, so the first threshold met picks the unit: 1536 fails TB, GB and
    // MB, then meets 1024, giving "1.50 KB".
    for (const auto& step : kSteps) {
        if (bytes >= step.threshold)
            return Format("%.2f", static_cast<double>(bytes) / static_cast<double>(step.threshold)) + step.unit;
    }
    // Values under 1024, negatives included, end here.
    return Format("%" PRId64, bytes) + " Bytes";
}

}  // namespace tarvell
