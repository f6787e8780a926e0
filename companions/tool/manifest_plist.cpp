#include "manifest_plist.h"

#include <plist/plist.h>

#include <memory>

namespace tarvell::unpack {
namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

}  // namespace

Result<ManifestPlist> ParseManifestPlist(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return Error{0, "Manifest.plist is empty"};
    if (bytes.size() > kMaxManifestPlistBytes)
        return Error{0, "Manifest.plist of " + std::to_string(bytes.size()) + " bytes is too large"};

    plist_t parsed = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &parsed);
    PlistPtr root(parsed);
    if (!root) return Error{0, "Manifest.plist is not a property list"};
    if (plist_get_node_type(parsed) != PLIST_DICT) return Error{0, "Manifest.plist is not a dictionary"};

    ManifestPlist result;
    if (plist_t node = plist_dict_get_item(parsed, "IsEncrypted")) {
        if (plist_get_node_type(node) != PLIST_BOOLEAN) return Error{0, "Manifest.plist: IsEncrypted is not a boolean"};
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        result.isEncrypted = value != 0;
    }
    if (plist_t node = plist_dict_get_item(parsed, "BackupKeyBag")) {
        if (plist_get_node_type(node) != PLIST_DATA) return Error{0, "Manifest.plist: BackupKeyBag is not data"};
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
    if (!xml) return Error{0, "Manifest.plist could not be written back as XML"};
    result.plainXml.assign(xml, xmlLength);
    plist_to_xml_free(xml);
    return result;
}

}  // namespace tarvell::unpack
