// Reading "Manifest.mbdb", the list of files in an iTunes backup of iOS 4 to 9.
//
// File layout (all integers big-endian):
//
//   offset size  field
//   0      4     magic "mbdb"
//   4      2     format version (not checked)
//   6      ...   records, back to back, to the end of the file
//
// A string is a 16-bit length L then L bytes; L = 0xFFFF is an empty string
// with no bytes following. A record is:
//
//   domain, path, link target, data hash, encryption key   strings
//   mode            2   file type in (mode & 0xE000); 0x4000 = directory
//   inode           8
//   user id, group id                                      4 each
//   modified, accessed, created times                      4 each
//   size            8
//   protection class 1
//   property count   1   N, then N pairs of strings (name, value)
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "backup/sha1_name.h"

namespace tarvell {

struct ManifestEntry {
    std::string domainPath;  // domain + "-" + path, bytes as stored
    HashedName hashedName;   // Sha1Name(domainPath)
};

using ManifestList = std::vector<ManifestEntry>;

struct ManifestParseResult {
    std::int32_t code = 0;       // 0, or 87 when the magic is wrong
    bool truncated = false;      // a record ran past the end and was dropped
    std::size_t stopOffset = 0;  // where reading stopped (the dropped record's start)
    std::size_t recordCount = 0; // records read whole, listed or not
};

// Appends the listed entries of an in-memory manifest to `out`: records that
// are not directories and have a non-empty domain and path, in file order,
// duplicates kept. A record that runs past the end of the buffer is dropped
// and reading stops there; no read ever passes the buffer.
ManifestParseResult ParseManifest(std::span<const std::uint8_t> bytes, ManifestList& out);

// Reads the manifest file at `path` and appends its entries to `out`.
// Returns 0; 87 when no path is given, memory for the file cannot be had or
// the magic is wrong; 6009 when the file cannot be opened or read. Callers
// check that the file exists and use 87 for a missing manifest themselves.
// `details`, when given, receives the parse result (truncation, stop offset).
std::int32_t ReadManifest(const std::string& path, ManifestList& out,
                          ManifestParseResult* details = nullptr);

}  // namespace tarvell
