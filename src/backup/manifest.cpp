#include "backup/manifest.h"

#include <algorithm>
#include <cerrno>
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

ManifestParseResult ParseManifest(std::span<const std::uint8_t> bytes, ManifestList& out) {
    ManifestParseResult result;
    static constexpr std::uint8_t kMagic[] = {'m', 'b', 'd', 'b'};
    if (bytes.size() < 4 || !std::equal(kMagic, kMagic + 4, bytes.begin())) {
        result.code = kInvalidParameter;
        return result;
    }
    // The version field is not checked; a 4- or 5-byte file is simply empty.
    ByteReader r(bytes, 6);
    while (!r.atEnd()) {
        std::size_t recordStart = r.offset();
        auto domain = ReadString(r);
        auto path = ReadString(r);
        bool ok = domain && path && SkipString(r) && SkipString(r) && SkipString(r);
        auto mode = ok ? r.u16be() : std::nullopt;
        ok = mode && r.skip(kFixedFieldBytes);
        auto propertyCount = ok ? r.u8() : std::nullopt;
        ok = propertyCount.has_value();
        for (unsigned i = 0; ok && i < *propertyCount; ++i) ok = SkipString(r) && SkipString(r);
        if (!ok) {
            result.truncated = true;
            result.stopOffset = recordStart;
            return result;
        }
        ++result.recordCount;
        if (domain->empty() || path->empty() || (*mode & kFileTypeMask) == kDirectoryType) continue;
        ManifestEntry entry;
        entry.domainPath.reserve(domain->size() + 1 + path->size());
        entry.domainPath.append(*domain).append(1, '-').append(*path);
        entry.hashedName = Sha1Name(entry.domainPath);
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
