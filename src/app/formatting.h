// Short texts for durations and sizes shown in lists, summaries, printouts
// and exports. The unit words are fixed English, not language-table texts.
#pragma once

#include <cstdint>
#include <string>

namespace tarvell {

// "1 Hour 1 Min", "1 Min 0 Sec", "59 Sec". Leftover seconds of an hour-long
// duration are dropped; a negative value is shown as given, in seconds.
std::string FormatDuration(std::int64_t seconds);

// "1023 Bytes", "1.50 KB", "1.00 MB", ... up to TB, two decimals.
std::string FormatSize(std::int64_t bytes);

}  // namespace tarvell
