// Manifest.plist of an encrypted backup: whether it says it is encrypted,
// its keybag, and the same property list rewritten for the plain copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tarvell::unpack {

// Real Manifest.plist files of these backups stay within a few megabytes,
// even with the Applications dictionary; the cap keeps a hostile one from
// being parsed into a tree many times its size.
inline constexpr std::size_t kMaxManifestPlistBytes = 32u << 20;

struct ManifestPlist {
    std::optional<bool> isEncrypted;  // IsEncrypted, when present and a boolean
    std::optional<std::vector<std::uint8_t>> keybag;  // BackupKeyBag, when present and data
    // The property list with IsEncrypted false and BackupKeyBag removed, as
    // XML, so the unpacked folder reads like any plain backup.
    std::string plainXml;
};

// Reads Manifest.plist bytes (XML or binary). An error when the bytes are not
// a property list whose root is a dictionary, when its shape is beyond the
// bounds of backup/plist_shape.h, or when IsEncrypted or BackupKeyBag is there but
// of another type.
Result<ManifestPlist> ParseManifestPlist(std::span<const std::uint8_t> bytes);

}  // namespace tarvell::unpack
