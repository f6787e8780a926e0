// Media detection over arbitrary leading bytes: every test must stay within
// the bytes it is given, and a name is given exactly when a kind is found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/media_detect.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;
    std::span<const std::uint8_t> bytes(data, size);
    // As given (a short buffer is tested on what it has) and padded to 512
    // bytes as device files are.
    tarvell::Detection direct = tarvell::DetectBytes(bytes);
    std::int64_t counter = 5;
    std::string name;
    tarvell::DetectBuffer(bytes, counter, name);
    if (name.empty() != (counter == 5)) std::abort();
    if (!name.empty() && name.rfind("5.", 0) != 0) std::abort();
    if (direct.kind != tarvell::kKindUnknown && direct.extension.empty()) std::abort();
    if (!name.empty() && tarvell::ClassOfExtension(name.substr(2)) == tarvell::MediaClass::kNone) std::abort();
    return 0;
}
