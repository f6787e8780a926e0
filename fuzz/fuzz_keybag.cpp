// Feeds arbitrary bytes to the parsers the unpacking companion runs on an
// encrypted backup before it trusts anything in it: the keybag, the keybag
// extraction from Manifest.plist (libplist), and its reader of Manifest.mbdb
// records. Besides the sanitizers' memory checks it aborts when a promise
// breaks: a keybag that parses has a salt, counts PBKDF2 can take and the
// DPSL/DPIC pair whole; unwrapping never yields a class it was not given;
// the rewritten Manifest.plist reads back without its keybag and marked
// unencrypted; a property list whose shape check passes is, once libplist
// has parsed it, no deeper and no larger than the check's bounds (so the
// check never lets through what would overflow the parser's stack); and the
// record reader lists exactly the files the backup layer's manifest reader
// lists, stopping at the same offset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include <plist/plist.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/manifest.h"
#include "keybag.h"
#include "manifest_plist.h"
#include "mbdb_records.h"
#include "backup/backup_summary.h"
#include "backup/plist_shape.h"

namespace {

// A keybag is about 1.5 KiB and a Manifest.plist that carries one a few
// KiB; larger inputs only slow the search.
constexpr std::size_t kMaxInputBytes = 1u << 18;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_keybag: invariant broken: %s\n", what);
    std::abort();
}

void CheckKeybag(std::span<const std::uint8_t> bytes) {
    using namespace tarvell::unpack;
    auto keybag = ParseKeybag(bytes);
    if (!keybag) {
        Check(!keybag.error().message.empty(), "a refusal without a reason");
        return;
    }
    Check(!keybag->salt.empty(), "a keybag without a salt was accepted");
    Check(keybag->iterations >= 1 && keybag->iterations <= 0x7FFFFFFFu, "ITER outside PBKDF2's range");
    if (keybag->dataProtectionSalt) {
        Check(!keybag->dataProtectionSalt->empty(), "an empty DPSL was accepted");
        Check(keybag->dataProtectionIterations >= 1 && keybag->dataProtectionIterations <= 0x7FFFFFFFu,
              "DPIC outside PBKDF2's range");
    }
    std::size_t carried = keybag->salt.size();
    for (const auto& c : keybag->classes) carried += c.wrappedKey.size();
    Check(carried <= bytes.size(), "the keybag holds more bytes than it was given");

    // Unwrapping is cheap (no key derivation): run it with a fixed key.
    ClassKeys keys = UnwrapClassKeys(*keybag, Key256{});
    Check(keys.keys.size() <= keys.candidates, "more class keys than candidates");
    for (const auto& [cls, key] : keys.keys) {
        bool known = false;
        for (const auto& c : keybag->classes) known = known || (c.protectionClass == cls && (c.wrapFlags & kWrapPasscode));
        Check(known, "a class key for a class the keybag does not seal with the password");
    }
}

// The shape check's bound against the tree libplist actually builds,
// measured without recursion.
void CheckShapeBound(std::span<const std::uint8_t> bytes) {
    if (!tarvell::CheckPlistShape(bytes)) return;
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const auto size = static_cast<std::uint32_t>(bytes.size());
    plist_t root = nullptr;
    if (std::string_view(text, std::min<std::size_t>(bytes.size(), 8)) == "bplist00") plist_from_bin(text, size, &root);
    else plist_from_xml(text, size, &root);
    if (!root) return;
    std::vector<std::pair<plist_t, std::size_t>> work{{root, 1}};
    std::uint64_t nodes = 0;
    while (!work.empty()) {
        auto [node, depth] = work.back();
        work.pop_back();
        ++nodes;
        Check(depth <= tarvell::kMaxPlistDepth, "a list deeper than the shape check's bound was let through");
        Check(nodes <= tarvell::kMaxPlistNodes, "a list larger than the shape check's bound was let through");
        if (plist_get_node_type(node) == PLIST_ARRAY) {
            for (std::uint32_t i = 0; i < plist_array_get_size(node); ++i)
                work.emplace_back(plist_array_get_item(node, i), depth + 1);
        } else if (plist_get_node_type(node) == PLIST_DICT) {
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                std::free(key);
                if (!value) break;
                work.emplace_back(value, depth + 1);
            }
            std::free(it);
        }
    }
    plist_free(root);
}

void CheckManifestRecords(std::span<const std::uint8_t> bytes) {
    tarvell::ManifestList list;
    tarvell::ManifestParseResult parsed = tarvell::ParseManifest(bytes, list);
    tarvell::unpack::MbdbRecordReader reader(bytes);
    Check(reader.hasMagic() == (parsed.code == 0), "the readers disagree on the magic");
    std::size_t listed = 0;
    std::size_t records = 0;
    std::string domainPath;
    while (auto record = reader.Next()) {
        ++records;
        Check(record->encryptionKey.size() < bytes.size(), "an encryption key longer than the input");
        if (!record->isListed()) continue;
        Check(listed < list.size(), "the record reader lists more files");
        domainPath.assign(record->domain).append(1, '-').append(record->path);
        Check(list[listed].domainPath == domainPath, "the readers list different files");
        ++listed;
    }
    if (!reader.hasMagic()) return;
    Check(listed == list.size(), "the record reader lists fewer files");
    Check(records == parsed.recordCount, "the readers count different records");
    Check(reader.truncated() == parsed.truncated, "the readers disagree on truncation");
    Check(reader.offset() == parsed.stopOffset, "the readers stop at different offsets");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInputBytes) return -1;  // keep such inputs out of the corpus
    std::span<const std::uint8_t> bytes(data, size);

    CheckKeybag(bytes);

    CheckShapeBound(bytes);
    // The program's own encryption test reads the same untrusted file.
    (void)tarvell::ManifestPlistSaysEncrypted(bytes);
    auto plist = tarvell::unpack::ParseManifestPlist(bytes);
    if (plist) {
        if (plist->keybag) CheckKeybag(*plist->keybag);
        // The rewritten list must read back as plain. (Whether libplist
        // reads its own XML of any input back is libplist's promise, not
        // ours, so only a list that does read back is judged.)
        std::span<const std::uint8_t> xml(reinterpret_cast<const std::uint8_t*>(plist->plainXml.data()),
                                          plist->plainXml.size());
        if (auto again = tarvell::unpack::ParseManifestPlist(xml)) {
            Check(!again->keybag, "the plain Manifest.plist still holds the keybag");
            Check(again->isEncrypted == false, "the plain Manifest.plist is not marked unencrypted");
        }
    }

    CheckManifestRecords(bytes);
    return 0;
}
