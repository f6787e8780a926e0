#include "backup/manifest.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <optional>
#include <string_view>

#include "backup/sha1_name.h"
#include "platform/byte_reader.h"
#include "platform/filesystem.h"
#include "platform/status_codes.h"

namespace tarvell {
namespace {

constexpr std::uint16_t kEmptyString = 0xFFFF;
constexpr std::uint16_t kFileTypeMask = 0xE000;
constexpr std::uint16_t kDirectoryType = 0x4000;

// Fixed-size fields between the mode and the property count:
// inode 8, uid 4, gid 4, three times 4 each, size 8, protection class 1.
constexpr std::size_t kFixedFieldBytes = 8 + 4 + 4 + 3 * 4 + 8 + 1;

std::optional<std::string_view> ReadString(ByteReader& r) {
    auto len = r.u16be();
    if (!len) return std::nullopt;
    if (*len == kEmptyString) return std::string_view();
    return r.text(*len);
}

bool SkipString(ByteReader& r) { return ReadString(r).has_value(); }

}  // namespace

namespace {

struct RecordFields {
    std::string_view domain;
    std::string_view path;
    std::uint16_t mode = 0;
};

// Reads one whole record, or nothing when it runs past the end.
std::optional<RecordFields> NextRecord(ByteReader& r) {
    RecordFields f;
    auto domain = ReadString(r);
    auto path = ReadString(r);
    if (!domain || !path || !SkipString(r) || !SkipString(r) || !SkipString(r)) return std::nullopt;
    auto mode = r.u16be();
    if (!mode || !r.skip(kFixedFieldBytes)) return std::nullopt;
    auto propertyCount = r.u8();
    if (!propertyCount) return std::nullopt;
    for (unsigned i = 0; i < *propertyCount; ++i)
        if (!SkipString(r) || !SkipString(r)) return std::nullopt;
    f.domain = *domain;
    f.path = *path;
    f.mode = *mode;
    return f;
}

bool IsListed(const RecordFields& f) {
    return !f.domain.empty() && !f.path.empty() && (f.mode & kFileTypeMask) != kDirectoryType;
}

}  // namespace

ManifestParseResult ParseManifest(std::span<const std::uint8_t> bytes, ManifestList& out) {
    ManifestParseResult result;
    static constexpr std::uint8_t kMagic[] = {'m', 'b', 'd', 'b'};
    if (bytes.size() < 4 || !std::equal(kMagic, kMagic + 4, bytes.begin())) {
        result.code = kInvalidParameter;
        return result;
    }
    // The version field is not checked; a 4- or 5-byte file is simply empty.
    // The list is sized once for the most records the bytes can hold: growing
    // it by doubling costs more than the rest of the parse, and capacity that
    // is never written takes no memory.
    constexpr std::size_t kSmallestListedRecord = 5 * 2 + 2 + 2 + kFixedFieldBytes + 1;
    try {
        out.reserve(out.size() + bytes.size() / kSmallestListedRecord);
    } catch (const std::length_error&) {
        // Only a list already near its limit gets here; it grows as needed.
    } catch (const std::bad_alloc&) {
    }

    ByteReader r(bytes, 6);
    while (!r.atEnd()) {
        std::size_t recordStart = r.offset();
        auto f = NextRecord(r);
        if (!f) {
            result.truncated = true;
            result.stopOffset = recordStart;
            return result;
        }
        ++result.recordCount;
        if (!IsListed(*f)) continue;
        ManifestEntry entry;
        entry.domainPath.reserve(f->domain.size() + 1 + f->path.size());
        entry.domainPath.append(f->domain).append(1, '-').append(f->path);
        entry.hashedName = Sha1HashedName(entry.domainPath);
        out.push_back(std::move(entry));
    }
    result.stopOffset = r.offset();
    return result;
}

std::int32_t ReadManifest(const std::string& path, ManifestList& out, ManifestParseResult* details) {
    if (path.empty()) return kInvalidParameter;
    auto data = platform::ReadWholeFile(path);
    if (!data) return data.error().sysErrno == ENOMEM ? kInvalidParameter : kCannotOpenFile;
    ManifestParseResult result = ParseManifest(*data, out);
    if (details) *details = result;
    return result.code;
}

}  // namespace tarvell
