#include "manifest_plist.h"

#include <plist/plist.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "backup/plist_shape.h"

namespace tarvell::unpack {
namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

}  // namespace

Result<ManifestPlist> ParseManifestPlist(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return Error{0, "empty"};
    if (bytes.size() > kMaxManifestPlistBytes)
        return Error{0, std::to_string(bytes.size()) + " bytes is too large"};

    // libplist recurses as deep as the list nests and copies shared binary
    // objects, so the shape is bounded before it sees the bytes.
    if (auto shape = CheckPlistShape(bytes); !shape) return shape.error();
    // The format is chosen here, not by libplist, so a newer libplist that
    // knows more formats is never handed one this check did not look at.
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    const auto size = static_cast<std::uint32_t>(bytes.size());
    plist_t parsed = nullptr;
    if (std::string_view(text, std::min<std::size_t>(bytes.size(), 8)) == "bplist00") plist_from_bin(text, size, &parsed);
    else plist_from_xml(text, size, &parsed);
    PlistPtr root(parsed);
    if (!root) return Error{0, "not a property list"};
    if (plist_get_node_type(parsed) != PLIST_DICT) return Error{0, "not a dictionary"};

    ManifestPlist result;
    if (plist_t node = plist_dict_get_item(parsed, "IsEncrypted")) {
        if (plist_get_node_type(node) != PLIST_BOOLEAN) return Error{0, "IsEncrypted is not a boolean"};
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        result.isEncrypted = value != 0;
    }
    if (plist_t node = plist_dict_get_item(parsed, "BackupKeyBag")) {
        if (plist_get_node_type(node) != PLIST_DATA) return Error{0, "BackupKeyBag is not data"};
        std::uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        if (data && length > 0) {
            const auto* first = reinterpret_cast<const std::uint8_t*>(data);
            result.keybag.emplace(first, first + length);
        } else {
            result.keybag.emplace();
        }
        plist_dict_remove_item(parsed, "BackupKeyBag");
    }
    plist_dict_set_item(parsed, "IsEncrypted", plist_new_bool(0));

    char* xml = nullptr;
    std::uint32_t xmlLength = 0;
    plist_to_xml(parsed, &xml, &xmlLength);
    if (!xml) return Error{0, "could not be written back as XML"};
    result.plainXml.assign(xml, xmlLength);
    plist_to_xml_free(xml);
    return result;
}

}  // namespace tarvell::unpack
