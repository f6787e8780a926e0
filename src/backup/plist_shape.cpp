#include "backup/plist_shape.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_reader.h"

namespace tarvell {
namespace {

Error Refused(const std::string& why) { return Error{0, why}; }

// ---- binary lists -------------------------------------------------------------
//
//   offset          size  field
//   0               8     "bplist00"
//   8               ...   objects: a marker byte (type in the high nibble, a
//                         count in the low one, 0xF = the count follows as an
//                         integer object), then the object's bytes; arrays and
//                         sets hold `count` object references, dictionaries
//                         `count` key references and `count` value references
//   T               ...   offset table: each object's offset, `offsetSize` bytes
//   end - 32        32    trailer: 6 unused, offsetSize, refSize, object count
//                         (8), top object (8), offset table offset T (8)

constexpr std::uint8_t kArray = 0xA;
constexpr std::uint8_t kSet = 0xC;
constexpr std::uint8_t kDict = 0xD;
constexpr std::uint8_t kAsciiString = 0x5;
constexpr std::size_t kTrailerBytes = 32;
constexpr std::size_t kHeaderBytes = 8;

struct BinaryList {
    std::span<const std::uint8_t> bytes;
    std::uint64_t objects = 0;
    std::uint64_t top = 0;
    std::uint64_t tableOffset = 0;
    std::uint8_t offsetSize = 0;
    std::uint8_t refSize = 0;
};

std::uint64_t BigEndian(std::span<const std::uint8_t> b) {
    std::uint64_t v = 0;
    for (auto x : b) v = (v << 8) | x;
    return v;
}

// The offset of object `index`; an error when it lies outside the object
// area.
Result<std::uint64_t> ObjectOffset(const BinaryList& list, std::uint64_t index) {
    auto entry = list.bytes.subspan(static_cast<std::size_t>(list.tableOffset + index * list.offsetSize), list.offsetSize);
    const std::uint64_t at = BigEndian(entry);
    if (at < kHeaderBytes || at >= list.tableOffset)
        return Refused("binary property list: object " + std::to_string(index) + " lies outside the object area");
    return at;
}

// The marker byte of object `index`.
Result<std::uint8_t> Marker(const BinaryList& list, std::uint64_t index) {
    auto at = ObjectOffset(list, index);
    if (!at) return at.error();
    return list.bytes[static_cast<std::size_t>(*at)];
}

// The children (object numbers) of object `index`; an error when its bytes
// lie outside the object area.
Result<bool> Children(const BinaryList& list, std::uint64_t index, std::vector<std::uint64_t>& children) {
    children.clear();
    auto at = ObjectOffset(list, index);
    if (!at) return at.error();
    // Objects end where the offset table begins.
    ByteReader r(list.bytes.first(static_cast<std::size_t>(list.tableOffset)), static_cast<std::size_t>(*at));
    auto marker = r.u8();
    if (!marker) return Refused("binary property list: object cut short");
    const std::uint8_t type = *marker >> 4;
    if (type != kArray && type != kSet && type != kDict) return true;
    std::uint64_t count = *marker & 0x0F;
    if (count == 0x0F) {
        auto sizeMarker = r.u8();
        if (!sizeMarker || (*sizeMarker >> 4) != 0x1 || (*sizeMarker & 0x0F) > 3)
            return Refused("binary property list: bad count of object " + std::to_string(index));
        auto n = r.uintBE(std::size_t{1} << (*sizeMarker & 0x0F));
        if (!n) return Refused("binary property list: object cut short");
        count = *n;
    }
    const std::uint64_t refs = type == kDict ? 2 * count : count;
    if (count > r.remaining() || refs > r.remaining() / list.refSize)
        return Refused("binary property list: object " + std::to_string(index) + " runs into the offset table");
    children.reserve(static_cast<std::size_t>(refs));
    for (std::uint64_t i = 0; i < refs; ++i) {
        auto ref = r.uintBE(list.refSize);
        if (!ref) return Refused("binary property list: object cut short");
        if (*ref >= list.objects) return Refused("binary property list: reference to a missing object");
        // A UTF-16 key that does not convert leaves libplist with a
        // dictionary it later asserts on when searched. The lists read here
        // (Manifest.plist and the like) have plain ASCII keys only.
        if (type == kDict && i < count) {
            auto keyMarker = Marker(list, *ref);
            if (!keyMarker) return keyMarker.error();
            if ((*keyMarker >> 4) != kAsciiString)
                return Refused("binary property list: a dictionary key of object " + std::to_string(index) +
                               " is not an ASCII string");
        }
        children.push_back(*ref);
    }
    return true;
}

Result<bool> CheckBinary(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes + kTrailerBytes) return Refused("binary property list too short");
    BinaryList list;
    list.bytes = bytes;
    auto trailer = bytes.last(kTrailerBytes);
    list.offsetSize = trailer[6];
    list.refSize = trailer[7];
    list.objects = BigEndian(trailer.subspan(8, 8));
    list.top = BigEndian(trailer.subspan(16, 8));
    list.tableOffset = BigEndian(trailer.subspan(24, 8));
    const std::uint64_t tableRoom = bytes.size() - kTrailerBytes;
    if (list.offsetSize < 1 || list.offsetSize > 8 || list.refSize < 1 || list.refSize > 8)
        return Refused("binary property list: bad offset or reference size");
    if (list.objects == 0 || list.top >= list.objects) return Refused("binary property list: bad object count");
    if (list.objects > kMaxPlistNodes) return Refused("binary property list: too many objects");
    if (list.tableOffset < kHeaderBytes || list.tableOffset > tableRoom ||
        list.objects > (tableRoom - list.tableOffset) / list.offsetSize)
        return Refused("binary property list: offset table outside the file");

    // Depth-first over the objects without recursion. Each object's height
    // and expanded size are kept once known: shared objects are common in
    // real lists and are walked once here, though the parser copies them.
    enum : std::uint8_t { kUnseen, kOpen, kDone };
    std::vector<std::uint8_t> state(static_cast<std::size_t>(list.objects), kUnseen);
    std::vector<std::uint16_t> height(static_cast<std::size_t>(list.objects), 0);
    std::vector<std::uint64_t> nodes(static_cast<std::size_t>(list.objects), 0);
    struct Frame {
        std::uint64_t index;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    stack.reserve(kMaxPlistDepth + 1);
    auto open = [&](std::uint64_t index) -> Result<bool> {
        if (stack.size() >= kMaxPlistDepth)
            return Refused("property list nested deeper than " + std::to_string(kMaxPlistDepth) + " levels");
        Frame frame{index, {}, 0};
        if (auto c = Children(list, index, frame.children); !c) return c;
        state[static_cast<std::size_t>(index)] = kOpen;
        stack.push_back(std::move(frame));
        return true;
    };
    if (auto o = open(list.top); !o) return o;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.children.size()) {
            const std::uint64_t child = frame.children[frame.next++];
            const auto c = static_cast<std::size_t>(child);
            if (state[c] == kOpen) return Refused("binary property list: an object contains itself");
            if (state[c] == kUnseen) {
                if (auto o = open(child); !o) return o;
            }
            continue;
        }
        const auto i = static_cast<std::size_t>(frame.index);
        std::uint64_t total = 1;
        std::uint16_t tallest = 0;
        for (std::uint64_t child : frame.children) {
            const auto c = static_cast<std::size_t>(child);
            total += nodes[c];
            tallest = std::max(tallest, height[c]);
            if (total > kMaxPlistNodes)
                return Refused("binary property list would expand to more than " + std::to_string(kMaxPlistNodes) +
                               " nodes");
        }
        nodes[i] = total;
        height[i] = static_cast<std::uint16_t>(tallest + 1);
        if (height[i] > kMaxPlistDepth)
            return Refused("property list nested deeper than " + std::to_string(kMaxPlistDepth) + " levels");
        state[i] = kDone;
        stack.pop_back();
    }
    return true;
}

// ---- XML lists ----------------------------------------------------------------

bool StartsWith(std::string_view text, std::size_t at, std::string_view prefix) {
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Opening tags of the elements that nest; the empty forms do not.
std::size_t OpeningsIn(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (StartsWith(text, at, "<array/>") || StartsWith(text, at, "<dict/>")) continue;
        if (StartsWith(text, at, "<array") || StartsWith(text, at, "<dict") || StartsWith(text, at, "<plist")) ++count;
    }
    return count;
}

Result<bool> CheckXml(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t depth = 0;
    auto deeper = [&](std::size_t by) -> bool {
        depth += by;
        return depth <= kMaxPlistDepth;
    };
    const Error tooDeep = Refused("property list nested deeper than " + std::to_string(kMaxPlistDepth) + " levels");
    std::size_t at = text.find('<');
    while (at != std::string_view::npos) {
        // Regions a parser may skip: a closing tag inside one is not counted,
        // an opening tag inside one is (whichever way the parser reads it,
        // the bound stays above the true nesting).
        std::string_view close;
        if (StartsWith(text, at, "<!--")) close = "-->";
        else if (StartsWith(text, at, "<![CDATA[")) close = "]]>";
        else if (StartsWith(text, at, "<?")) close = "?>";
        else if (StartsWith(text, at, "<!")) {
            std::size_t mark = text.find_first_of("[>", at);
            close = (mark != std::string_view::npos && text[mark] == '[') ? "]>" : ">";
        }
        if (!close.empty()) {
            std::size_t end = text.find(close, at + 2);
            std::size_t stop = end == std::string_view::npos ? text.size() : end + close.size();
            if (!deeper(OpeningsIn(text.substr(at + 1, stop - at - 1)))) return tooDeep;
            if (end == std::string_view::npos) break;
            at = text.find('<', stop);
            continue;
        }
        if (StartsWith(text, at, "</array") || StartsWith(text, at, "</dict") || StartsWith(text, at, "</plist")) {
            if (depth > 0) --depth;
        } else if (!StartsWith(text, at, "<array/>") && !StartsWith(text, at, "<dict/>") &&
                   (StartsWith(text, at, "<array") || StartsWith(text, at, "<dict") || StartsWith(text, at, "<plist"))) {
            if (!deeper(1)) return tooDeep;
        }
        at = text.find('<', at + 1);
    }
    return true;
}

}  // namespace

Result<bool> CheckPlistShape(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kBinaryMagic = "bplist00";
    if (bytes.size() >= kBinaryMagic.size() &&
        std::string_view(reinterpret_cast<const char*>(bytes.data()), kBinaryMagic.size()) == kBinaryMagic)
        return CheckBinary(bytes);
    return CheckXml(bytes);
}

}  // namespace tarvell
