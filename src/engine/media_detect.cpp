/*
 * Recognises media files by fixed byte signatures in their first 512 bytes and turns a match into
 * a numbered file name. Each Is* test checks its signature through bounds-checked helpers.
 * DetectBytes tries the tests in kKinds order and maps a hit to the first table row of the same
 * kind. DetectFile and DetectBuffer feed it a full 512-byte head and name the result from a
 * counter the caller holds. ClassOfExtension sorts the table's extensions into image, audio and
 * video, while ExtensionInList matches an extension against broader bar-separated lists.
 */
#include "engine/media_detect.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/status_codes.h"

namespace tarvell {
namespace {

using Bytes = std::span<const std::uint8_t>;

// True only when the whole of `text` lies inside `b` and matches at `offset`; a pattern running
// past the end fails instead of reading out of bounds. Patterns containing zero bytes must be
// passed as sv literals, because a plain string literal converted to string_view stops at its
// first zero and gives a shorter, possibly empty, pattern.
bool At(Bytes b, std::size_t offset, std::string_view text) {
    return offset + text.size() <= b.size() && std::memcmp(b.data() + offset, text.data(), text.size()) == 0;
}

// Little-endian: the byte at `at` is the low byte. Callers must make sure at + 1 (at + 3 for Le32)
// is inside `b`, because neither helper checks.
std::uint32_t Le16(Bytes b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t Le32(Bytes b, std::size_t at) { return Le16(b, at) | (Le16(b, at + 2) << 16); }

// Looks for `pattern` lying wholly inside the first 32 bytes, or fewer if `b` is shorter, at any
// offset including 0.
bool FoundInFirst32(Bytes b, std::string_view pattern) {
    std::size_t limit = std::min<std::size_t>(b.size(), 32);
    for (std::size_t i = 0; i + pattern.size() <= limit; ++i)
        if (std::memcmp(b.data() + i, pattern.data(), pattern.size()) == 0) return true;
    return false;
}

using namespace std::string_view_literals;

// Two accepted layouts, each a start signature at offset 0 plus a second signature somewhere in
// the first 32 bytes.
bool IsMpeg(Bytes b) {
    if (b.size() <= 15) return false;
    return (At(b, 0, "\x00\x00\x01\xBA"sv) && FoundInFirst32(b, "\x00\x00\x01\xBB"sv)) ||
           (At(b, 0, "\x00\x00\x01\xB3"sv) && FoundInFirst32(b, "\x00\x00\x01\xB8"sv));
}
// Needs 'ftyp' at offset 4 and a brand beginning 'iso' or 'mp42' at offset 8. A 'qt  ' or '3gp'
// brand fails here and is left to the QuickTime and 3gp rows later in kKinds.
bool IsMp4(Bytes b) { return b.size() >= 32 && At(b, 4, "ftyp") && (At(b, 8, "iso") || At(b, 8, "mp42")); }
bool IsRealMedia(Bytes b) { return b.size() > 3 && At(b, 0, ".RMF"); }
bool IsAsf(Bytes b) {
    return b.size() > 23 && At(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"sv);
}
bool IsAvi(Bytes b) { return b.size() > 15 && At(b, 0, "RIFF") && At(b, 8, "AVI ") && At(b, 12, "LIST"); }
bool Is3gp(Bytes b) { return b.size() >= 32 && At(b, 4, "ftyp") && At(b, 8, "3gp"); }
bool IsMp3(Bytes b) {
    // The ID3 header: version bytes never FF, only the top three flag bits
    // used, and a size made of four 7-bit bytes.
    if (b.size() < 10 || !At(b, 0, "ID3")) return false;
    return b[3] != 0xFF && b[4] != 0xFF && (b[5] & 0x1F) == 0 && b[6] < 0x80 && b[7] < 0x80 && b[8] < 0x80 &&
           b[9] < 0x80;
}
bool IsMidi(Bytes b) { return b.size() > 15 && At(b, 0, "MThd") && At(b, 4, "\x00\x00\x00\x06"sv) && At(b, 14, "MTrk"); }
bool IsWave(Bytes b) { return b.size() > 15 && At(b, 0, "RIFF") && At(b, 8, "WAVE") && At(b, 12, "fmt "); }
// Accepts either 'moov' at the very start or an 'ftyp' box whose brand is 'qt' followed by two
// spaces.
bool IsQuickTime(Bytes b) {
    return b.size() > 15 && (At(b, 0, "moov") || (At(b, 4, "ftyp") && At(b, 8, "qt  ")));
}
// Needs 'GIF', then two digits, then a lower-case letter at offset 5.
bool IsGif(Bytes b) {
    return b.size() > 7 && At(b, 0, "GIF") && std::isdigit(b[3]) && std::isdigit(b[4]) && b[5] >= 'a' && b[5] <= 'z';
}
// The 40-byte minimum keeps Le32 at offset 14 in bounds; the 16-bit fields at 6 and 8 must both be
// zero.
bool IsBmp(Bytes b) {
    return b.size() >= 40 && (At(b, 0, "BM") || At(b, 0, "BA")) && Le16(b, 6) == 0 && Le16(b, 8) == 0 &&
           Le32(b, 14) == 40;
}
bool IsJpeg(Bytes b) {
    return b.size() > 15 && ((At(b, 0, "\xFF\xD8\xFF\xE0"sv) && At(b, 6, "JFIF")) ||
                             (At(b, 0, "\xFF\xD8\xFF\xE1"sv) && At(b, 6, "Exif")));
}
bool IsPng(Bytes b) { return b.size() > 7 && At(b, 0, "\x89PNG\r\n\x1A\n"sv); }
// Walks a directory of n 16-byte entries that follows a 6-byte header. For example, with n = 2 and
// a first image of 100 bytes, the first offset must be 6 + 32 = 38 and the second 38 + 100 = 138.
bool IsIco(Bytes b) {
    if (b.size() <= 15 || !At(b, 0, "\x00\x00\x01\x00"sv)) return false;
    std::uint32_t n = Le16(b, 4);
    // Rejects n = 0. The size check keeps every entry read below inside `b`, and 16 * n is
    // computed in size_t so it cannot wrap.
    if (n == 0 || b.size() < 16 * std::size_t{n} + 6) return false;
    // Each image follows the one before it, right after the directory.
    std::uint64_t expected = 6 + 16 * std::uint64_t{n};
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t entry = 6 + 16 * std::size_t{i};
        // Byte 3 of each entry must be zero.
        if (b[entry + 3] != 0 || Le32(b, entry + 12) != expected) return false;
        expected += Le32(b, entry + 8);
    }
    return true;
}

// One row of the signature table: the extension it names, its kind number and the test that
// recognises it.
struct KindEntry {
    std::string_view extension;
    std::int32_t kind;
    bool (*test)(Bytes);
};

// In the order the tests are tried; an entry's kind names the first entry
// with that kind, so an ASF file is "wmv" and a JPEG "jpg".
constexpr std::array<KindEntry, 20> kKinds{{
    {"mpeg", 15, IsMpeg},     {"mpg", 15, IsMpeg},  {"vob", 15, IsMpeg},  {"mp4", 18, IsMp4},
    {"rmvb", 23, IsRealMedia}, {"wmv", 24, IsAsf},  {"wma", 24, IsAsf},   {"avi", 22, IsAvi},
    {"3gp", 16, Is3gp},       {"mp3", 12, IsMp3},   {"mid", 13, IsMidi},  {"wav", 21, IsWave},
    {"mov", 17, IsQuickTime}, {"gif", 31, IsGif},   {"bmp", 29, IsBmp},   {"jpg", 10, IsJpeg},
    {"jpeg", 10, IsJpeg},     {"jpe", 10, IsJpeg},  {"png", 30, IsPng},   {"ico", 46, IsIco},
}};

// Uses and then advances the counter only on a hit. With counter 7, a JPEG becomes '7.jpg' and the
// counter becomes 8; an unknown kind leaves the name empty and the counter at 7.
void Name(const Detection& d, std::int64_t& counter, std::string& name) {
    name.clear();
    if (d.kind == kKindUnknown) return;
    name = std::to_string(counter++) + "." + std::string(d.extension);
}

}  // namespace

// Bar-separated '*.ext' items in lower case, read by ExtensionInList. They cover many extensions
// that no test in kKinds recognises.
const char* const kImageExtensionList =
    "*.bmp|*.gif|*.jpg|*.jpeg|*.png|*.psd|*.tif|*.tiff|*.pcx|*.scr|*.ico|*.nef|*.nrw|*.crw|*.cr2|*.sr2|*.arw|"
    "*.srf|*.divu|*.pgm|*.k25|*.kdc|*.dcr|*.raf|*.iff|*.pbm|*.mef|*.jp2|*.mos|*.x3f|*.orf|*.erf|*.indd|*.pef|"
    "*.psp|*.mrw|*.dng|*.raw|*.pct|*.tga";
const char* const kAudioExtensionList =
    "*.mp3|*.wav|*.aiff|*.rps|*.mid|*.midi|*.m4a|*.m4p|*.au|*.ogg|*.wma|*.rm|*.ra|*.acd|*.amr|*.at3|*.caf|*.dss|"
    "*.m4r|*.nra|*.snd";
const char* const kVideoExtensionList =
    "*.rmvb|*.rm|*.mpeg|*.mov|*.avi|*.wmv|*.asf|*.mp4|*.flv|*.fla|*.swf|*.ape|*.m4v|*.3gp|*.dv|*.3g2|*.m4b|*.mkv|"
    "*.mts|*.divx|*.ogm|*.moi|*.vob|*.ajp|*.f4v|*.mqv|*.svi|*.vid|*.tod|*.hdmov|*.mod|*.m2t|*.lrv";

// Stops at the first passing test in table order, so where two tests could pass, the earlier row
// wins. An empty or too-short head fails every size check and yields kKindUnknown with an empty
// extension.
Detection DetectBytes(std::span<const std::uint8_t> head) {
    for (const auto& entry : kKinds) {
        if (!entry.test(head)) continue;
        for (const auto& first : kKinds)
            if (first.kind == entry.kind) return Detection{entry.kind, first.extension};
    }
    return Detection{};
}

std::int32_t DetectFile(const std::string& path, std::int64_t& counter, std::string& name) {
    name.clear();
    // Opened read-only with close-on-exec. An open failure returns errno, with `name` empty and
    // the counter unchanged.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    std::array<std::uint8_t, kDetectBytes> head{};
    std::size_t got = 0;
    // Keeps reading until 512 bytes arrive, since one read may return fewer. EINTR is retried; end
    // of file or any other read error stops the loop with what was read so far.
    while (got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A file that ends, or a read that fails, before 512 bytes leaves the name empty and the
    // counter unchanged.
    if (got < head.size()) return kShortRead;  // too short to be taken for media
    Name(DetectBytes(head), counter, name);
    return kOk;
}

std::int32_t DetectBuffer(std::span<const std::uint8_t> head, std::int64_t& counter, std::string& name) {
    // Zero-filled, so a head shorter than 512 bytes is tested as if followed by zeros, and a
    // longer one is cut at 512 bytes.
    std::array<std::uint8_t, kDetectBytes> padded{};
    std::copy_n(head.begin(), std::min(head.size(), padded.size()), padded.begin());
    Name(DetectBytes(padded), counter, name);
    return kOk;
}

MediaClass ClassOfExtension(std::string_view extension) {
    static constexpr std::string_view kImages[] = {"gif", "bmp", "jpg", "jpeg", "jpe", "png", "ico"};
    static constexpr std::string_view kAudio[] = {"mp3", "mid", "wav", "wma"};
    static constexpr std::string_view kVideo[] = {"mpeg", "mpg", "vob", "mp4", "rmvb", "wmv", "avi", "3gp", "mov"};
    // Lower-cases a copy first, so 'JPG' and 'jpg' both give kImage. Only the twenty table
    // extensions are known; anything else, including empty text, is kNone.
    std::string lower(extension);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), lower) != std::end(list); };
    if (in(kImages)) return MediaClass::kImage;
    if (in(kAudio)) return MediaClass::kAudio;
    if (in(kVideo)) return MediaClass::kVideo;
    return MediaClass::kNone;
}

// Builds the needle '*.' plus the lower-cased extension and compares it with each whole item, so
// 'JPG' finds '*.jpg' but 'jp' does not match it as a prefix.
bool ExtensionInList(std::string_view extension, const char* list) {
    if (extension.empty()) return false;
    std::string needle = "*.";
    for (char c : extension) needle.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::string_view all(list);
    // The last item has no bar after it, so it runs to the end of the text, and the loop breaks
    // after testing it.
    for (std::size_t start = 0; start <= all.size();) {
        std::size_t bar = all.find('|', start);
        std::string_view item = all.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (item == needle) return true;
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return false;
}

}  // namespace tarvell
