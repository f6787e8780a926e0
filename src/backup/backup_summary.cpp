#include "backup/backup_summary.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include <plist/plist.h>

#include "backup/plist_shape.h"
#include "backup/sha1_name.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/status_codes.h"
#include "platform/time_zone.h"
#include "platform/utf8.h"

namespace tarvell {
namespace {

// Lines are read in pieces of at most this many bytes, newline included; a
// longer line continues as the next piece, as a line reader with a fixed
// 2048-byte buffer would see it.
constexpr std::size_t kMaxLineBytes = 2047;

// The next line of `content` starting at `pos`, or an empty view at the end.
std::string_view NextLine(std::string_view content, std::size_t& pos) {
    if (pos >= content.size()) return {};
    std::size_t limit = std::min(content.size(), pos + kMaxLineBytes);
    std::size_t end = pos;
    while (end < limit && content[end] != '\n') ++end;
    if (end < limit) ++end;  // keep the newline with its line
    std::string_view line = content.substr(pos, end - pos);
    pos = end;
    return line;
}

// Expands the five predefined XML entities and numeric character references,
// so that a device named "Tom & Jerry" is shown so and not as "Tom &amp; Jerry".
// Anything that is not a well-formed reference is kept as written.
std::string DecodeXmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        std::size_t semi = text.find(';', i);
        if (semi == std::string_view::npos || semi - i > 10) {
            out.push_back('&');
            continue;
        }
        std::string_view name = text.substr(i + 1, semi - i - 1);
        static constexpr std::array<std::pair<std::string_view, char>, 5> kNamed{{
            {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
        bool done = false;
        for (const auto& [entity, ch] : kNamed) {
            if (name == entity) {
                out.push_back(ch);
                done = true;
            }
        }
        if (!done && name.size() >= 2 && name[0] == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string digits(name.substr(hex ? 2 : 1));
            char* endp = nullptr;
            unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &endp, hex ? 16 : 10);
            bool valid = !digits.empty() && endp && *endp == '\0' && cp > 0 && cp <= 0x10FFFF &&
                         !(cp >= 0xD800 && cp <= 0xDFFF) && std::isxdigit(static_cast<unsigned char>(digits[0]));
            if (valid) {
                platform::AppendUtf8(static_cast<char32_t>(cp), out);
                done = true;
            }
        }
        if (done) {
            i = semi;
        } else {
            out.push_back('&');
        }
    }
    return out;
}

// The text between `open` and the next `close` on the line. A line without
// both tags gives an empty value: a damaged value line must not leak tag or
// markup text into the summary.
std::string TagValue(std::string_view line, std::string_view open, std::string_view close) {
    std::size_t start = line.find(open);
    if (start == std::string_view::npos) return {};
    start += open.size();
    std::size_t end = line.find(close, start);
    if (end == std::string_view::npos) return {};
    return DecodeXmlText(line.substr(start, end - start));
}

enum class Field { kNone, kDisplayName, kLastBackupDate, kPhoneNumber, kSerialNumber };

}  // namespace

std::string LocalBackupDate(std::string_view stored, int zoneBiasMinutes) {
    std::string date(stored);
    std::size_t t = date.find('T');
    if (t != std::string::npos) {
        date[t] = ' ';
        if (t + 2 < date.size() && std::isdigit(static_cast<unsigned char>(date[t + 1])) &&
            std::isdigit(static_cast<unsigned char>(date[t + 2]))) {
            int hour = (date[t + 1] - '0') * 10 + (date[t + 2] - '0');
            int shift = zoneBiasMinutes / -60;  // whole hours; the fraction is dropped
            hour = ((hour + shift) % 24 + 24) % 24;
            date[t + 1] = static_cast<char>('0' + hour / 10);
            date[t + 2] = static_cast<char>('0' + hour % 10);
        }
    }
    std::size_t z = date.find('Z');
    if (z != std::string::npos) date.erase(z);
    return date;
}

void ParseBackupSummaryText(std::string_view content, int zoneBiasMinutes, BackupSummary& summary) {
    std::size_t pos = 0;
    Field pending = Field::kNone;
    for (std::string_view line = NextLine(content, pos); !line.empty(); line = NextLine(content, pos)) {
        switch (pending) {
        case Field::kDisplayName:
            summary.displayName = TagValue(platform::SanitizeUtf8(line), "<string>", "</string>");
            break;
        case Field::kLastBackupDate:
            summary.lastBackupDate = LocalBackupDate(TagValue(line, "<date>", "</date>"), zoneBiasMinutes);
            break;
        case Field::kPhoneNumber:
            summary.phoneNumber = platform::SanitizeUtf8(TagValue(line, "<string>", "</string>"));
            break;
        case Field::kSerialNumber:
            summary.serialNumber = platform::SanitizeUtf8(TagValue(line, "<string>", "</string>"));
            return;  // the serial number is the last value wanted
        case Field::kNone:
            if (line.find("<key>Display Name</key>") != std::string_view::npos)
                pending = Field::kDisplayName;
            else if (line.find("<key>Last Backup Date</key>") != std::string_view::npos)
                pending = Field::kLastBackupDate;
            else if (line.find("<key>Phone Number</key>") != std::string_view::npos)
                pending = Field::kPhoneNumber;
            else if (line.find("<key>Serial Number</key>") != std::string_view::npos)
                pending = Field::kSerialNumber;
            continue;
        }
        pending = Field::kNone;
    }
}

std::int32_t ReadBackupSummary(const std::string& folder, BackupSummary& summary) {
    return ReadBackupSummary(folder, platform::StandardZoneBiasMinutes(), summary);
}

std::int32_t ReadBackupSummary(const std::string& folder, int zoneBiasMinutes, BackupSummary& summary) {
    // Info.plist is a few kilobytes; a huge one is not a backup summary.
    constexpr std::uint64_t kMaxInfoPlistBytes = 64ull << 20;
    auto content = platform::ReadWholeFile(platform::JoinPath(folder, "Info.plist"), kMaxInfoPlistBytes);
    if (!content) return kInvalidParameter;
    BackupSummary result;
    result.folder = folder;
    ParseBackupSummaryText(
        std::string_view(reinterpret_cast<const char*>(content->data()), content->size()),
        zoneBiasMinutes, result);
    result.encrypted = static_cast<std::uint8_t>(IsBackupEncrypted(folder));
    summary = std::move(result);
    return kOk;
}

std::int32_t IsBackupEncrypted(const std::string& folder) {
    std::string path = platform::JoinPath(folder, backup_names::kAddressBook);
    auto head = platform::ReadFilePrefix(path, 512);
    if (!head) head = platform::ReadFilePrefix(path + ".mddata", 512);
    if (!head) return 0;
    static constexpr char kMagic[] = "sqlite";
    for (std::size_t i = 0; i < 6; ++i) {
        if (i >= head->size() || std::tolower((*head)[i]) != kMagic[i]) return 1;
    }
    return 0;
}

std::int32_t IsManifestEncrypted(const std::string& folder) {
    // A Manifest.plist is tens of kilobytes; a huge one is not one.
    constexpr std::uint64_t kMaxManifestPlistBytes = 16ull << 20;
    auto content = platform::ReadWholeFile(platform::JoinPath(folder, "Manifest.plist"), kMaxManifestPlistBytes);
    if (!content) return 0;
    return ManifestPlistSaysEncrypted(*content);
}

std::int32_t ManifestPlistSaysEncrypted(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > UINT32_MAX) return 0;
    // libplist parses by recursion and copies shared binary objects: a
    // hostile list would overflow the stack or the memory before it returns.
    if (!CheckPlistShape(bytes)) return 0;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    const auto size = static_cast<std::uint32_t>(bytes.size());
    plist_t root = nullptr;
    // The format is named, never guessed, so no parser the shape check has
    // not looked at ever sees the bytes.
    if (std::string_view(text, std::min<std::size_t>(bytes.size(), 8)) == "bplist00") {
        plist_from_bin(text, size, &root);
    } else {
        plist_from_xml(text, size, &root);
    }
    if (!root) return 0;
    std::int32_t encrypted = 0;
    if (plist_get_node_type(root) == PLIST_DICT) {
        plist_t flag = plist_dict_get_item(root, "IsEncrypted");
        if (flag && plist_get_node_type(flag) == PLIST_BOOLEAN) {
            std::uint8_t value = 0;
            plist_get_bool_val(flag, &value);
            encrypted = value != 0 ? 1 : 0;
        } else if (flag && plist_get_node_type(flag) == PLIST_UINT) {
            // Some backup tools write the flag as a number.
            std::uint64_t value = 0;
            plist_get_uint_val(flag, &value);
            encrypted = value != 0 ? 1 : 0;
        }
    }
    plist_free(root);
    return encrypted;
}

}  // namespace tarvell
