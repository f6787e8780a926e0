// Feeds arbitrary bytes, as text, to the Info.plist summary reader and to the
// backup date conversion. The input is passed whole as the file content (so
// seeds stay real Info.plist files); its first byte also picks the zone bias.
// Aborts when the reader breaks its promises: folder and encrypted untouched,
// the shown text valid UTF-8, the date never longer than what was stored.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backup/backup_summary.h"
#include "platform/utf8.h"

namespace {

// Info.plist is a few kilobytes; nothing is learnt from megabytes of it.
constexpr std::size_t kMaxInputBytes = 1u << 20;

[[noreturn]] void Broken(const char* what) {
    std::fprintf(stderr, "fuzz_info_plist: invariant broken: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Broken(what);
}

// Real zones lie within -14h..+12h; the steps of 15 minutes cover them and
// values a damaged setting could give. The two extreme ints check the hour
// arithmetic for overflow.
int ZoneBias(std::uint8_t b) {
    if (b == 0x00) return INT_MIN;
    if (b == 0x01) return INT_MAX;
    return (static_cast<int>(b) - 128) * 15;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// LocalBackupDate changes nothing but the first 'T' (to a space) and the two
// hour digits after it, and cuts the text at the first 'Z' that remains.
void CheckLocalDate(std::string_view stored, const std::string& local) {
    Check(local.size() <= stored.size(), "local date longer than the stored one");
    Check(local.find('Z') == std::string::npos, "local date still holds a 'Z'");
    std::size_t t = stored.find('T');
    for (std::size_t i = 0; i < local.size(); ++i) {
        if (t != std::string_view::npos && i == t) {
            Check(local[i] == ' ', "the 'T' was not replaced by a space");
        } else if (t != std::string_view::npos && (i == t + 1 || i == t + 2)) {
            Check(IsDigit(local[i]) || local[i] == stored[i], "hour digit is not a digit");
        } else {
            Check(local[i] == stored[i], "a byte outside the hour changed");
        }
    }
    if (t != std::string_view::npos && t + 2 < local.size() && IsDigit(stored[t + 1]) &&
        IsDigit(stored[t + 2])) {
        int hour = (local[t + 1] - '0') * 10 + (local[t + 2] - '0');
        Check(hour >= 0 && hour <= 23, "hour outside 0..23");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInputBytes) return -1;  // keep such inputs out of the corpus
    std::string_view content(reinterpret_cast<const char*>(data), size);
    int bias = size > 0 ? ZoneBias(data[0]) : 0;

    tarvell::BackupSummary summary;
    summary.folder = "/fuzz/folder";
    summary.encrypted = 7;
    tarvell::ParseBackupSummaryText(content, bias, summary);

    Check(summary.folder == "/fuzz/folder" && summary.encrypted == 7, "folder or encrypted changed");
    Check(summary.lastBackupDate.size() <= size, "backup date longer than the input");
    Check(tarvell::platform::IsValidUtf8(summary.displayName), "display name is not valid UTF-8");
    Check(tarvell::platform::IsValidUtf8(summary.phoneNumber), "phone number is not valid UTF-8");
    Check(tarvell::platform::IsValidUtf8(summary.serialNumber), "serial number is not valid UTF-8");
    // A line piece is at most 2047 bytes; decoding and replacement characters
    // can at most triple it.
    Check(summary.displayName.size() <= 3 * 2047, "display name longer than a line could give");

    // The date conversion on its own, over the whole input as the stored text.
    CheckLocalDate(content, tarvell::LocalBackupDate(content, bias));
    return 0;
}
