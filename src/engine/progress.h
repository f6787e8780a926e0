// Progress reports of long operations. A non-zero answer from the callback
// stops the running operation and becomes its result; the windows answer 2
// when the user cancels.
#pragma once

#include <cstdint>
#include <string>

namespace tarvell {

using ProgressCallback = std::int32_t (*)(void* userData, std::int32_t percent);
using CopyProgressCallback = std::int32_t (*)(void* userData, std::int32_t percent, std::int32_t errorCode,
                                              const std::string& path);

// A share of the whole scan's progress bar given to one reader: it reports
// values from `base` to `base + span`.
struct ProgressSlice {
    ProgressCallback callback = nullptr;
    void* userData = nullptr;
    std::int32_t base = 0;
    std::int32_t span = 0;
};

}  // namespace tarvell
