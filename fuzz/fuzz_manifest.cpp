// Feeds arbitrary bytes to the Manifest.mbdb reader. Besides the sanitizers'
// memory checks, it aborts when the reader's own promises break: entries are
// appended (never replace what the caller had), every hashed name is 40
// lowercase hex digits, reading never stops past the buffer, and a manifest
// cut where a truncated read stopped reads back whole with the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "backup/manifest.h"

namespace {

// Bigger inputs only slow the search down; a real manifest record is a few
// hundred bytes and the longest string the format can hold is 64 KiB.
constexpr std::size_t kMaxInputBytes = 1u << 20;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "fuzz_manifest: invariant broken: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Broken(what);
}

bool IsLowerHexName(std::string_view name) {
    if (name.size() != 40) return false;
    for (char c : name) {
        bool digit = c >= '0' && c <= '9';
        bool lower = c >= 'a' && c <= 'f';
        if (!digit && !lower) return false;
    }
    return true;
}

bool SameEntries(const tarvell::ManifestList& a, std::size_t aFrom, const tarvell::ManifestList& b,
                 std::size_t bFrom) {
    if (a.size() - aFrom != b.size() - bFrom) return false;
    for (std::size_t i = 0; aFrom + i < a.size(); ++i) {
        if (a[aFrom + i].domainPath != b[bFrom + i].domainPath) return false;
        if (a[aFrom + i].hashedName.view() != b[bFrom + i].hashedName.view()) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInputBytes) return -1;  // keep such inputs out of the corpus
    std::span<const std::uint8_t> bytes(data, size);

    // A sentinel entry the reader must leave alone: it appends.
    tarvell::ManifestList list;
    tarvell::ManifestEntry sentinel;  // its hashed name is forty '0's
    sentinel.domainPath = "sentinel-entry";
    list.push_back(sentinel);
    tarvell::ManifestParseResult result = tarvell::ParseManifest(bytes, list);

    Check(list.front().domainPath == "sentinel-entry", "existing entry was changed");
    Check(result.code == 0 || result.code == 87, "unexpected result code");
    Check(result.stopOffset <= size, "stopOffset past the end of the buffer");
    std::size_t listed = list.size() - 1;
    if (result.code != 0) {
        Check(listed == 0 && result.recordCount == 0 && !result.truncated,
              "a rejected manifest produced records");
        Check(size < 4 || std::string_view(reinterpret_cast<const char*>(data), 4) != "mbdb",
              "a manifest with the right magic was rejected");
        return 0;
    }
    Check(size >= 4, "a buffer shorter than the magic was accepted");
    Check(listed <= result.recordCount, "more entries than records");
    if (result.truncated) {
        Check(result.stopOffset >= 6 && result.stopOffset < size, "truncation offset outside the records");
    } else {
        Check(result.stopOffset == size, "a whole read did not stop at the end");
    }

    for (std::size_t i = 1; i < list.size(); ++i) {
        const tarvell::ManifestEntry& e = list[i];
        Check(IsLowerHexName(e.hashedName), "hashed name is not 40 lowercase hex digits");
        // Domain and path are both non-empty, joined by '-', and both come
        // out of the buffer, so the text is shorter than the input.
        Check(e.domainPath.size() >= 3 && e.domainPath.size() < size, "implausible domain-path length");
        Check(e.domainPath.find('-') != std::string::npos, "domain-path without its separator");
    }

    // Every record before the stop is whole, so the bytes up to the stop are a
    // complete manifest with exactly the same records.
    if (result.truncated) {
        tarvell::ManifestList again;
        tarvell::ManifestParseResult prefix = tarvell::ParseManifest(bytes.first(result.stopOffset), again);
        Check(prefix.code == 0 && !prefix.truncated, "the read part of a truncated manifest is not whole");
        Check(prefix.recordCount == result.recordCount, "record count differs on the read part");
        Check(SameEntries(list, 1, again, 0), "entries differ on the read part");
    }
    return 0;
}
