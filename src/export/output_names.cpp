#include "export/output_names.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "platform/utf8.h"

namespace tarvell {
namespace {

// Room for the longest name from a backup: the documents add "-" + a
// 14-digit stamp to folder names and "(n)" + ".html" to file names, and the
// whole must stay under the usual 255-byte limit of a file name.
constexpr std::size_t kMaxNameBytes = 150;

// Paths keep to what a 520-character path buffer held, so an export can be
// copied to file systems with that limit.
constexpr std::size_t kMaxPathUnits = 519;

// A folder that somehow holds this many copies of one name is not worth a
// longer search; the caller's exclusive create then fails and says so.
constexpr int kMaxCopyNumber = 100000;

// Byte count of the UTF-8 sequence a lead byte announces (1 for a byte that
// cannot start one).
std::size_t AnnouncedLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

// A character that must not reach a file name: separators, C0 and C1
// controls and DEL. `ch` is one well-formed UTF-8 character.
bool IsUnsafeCharacter(std::string_view ch) {
    auto lead = static_cast<unsigned char>(ch[0]);
    if (ch.size() == 1) return lead < 0x20 || lead == 0x7F || lead == '/' || lead == '\\';
    return ch.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0;
}

// The longest prefix of `text` that takes at most `maxUnits` UTF-16 units
// and ends on a character boundary. Ill-formed bytes count one unit each,
// as in Utf16Length.
std::string_view CutToUnits(std::string_view text, std::size_t maxUnits) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = AnnouncedLength(static_cast<unsigned char>(text[i]));
        if (n > 1 && (i + n > text.size() || !platform::IsValidUtf8(text.substr(i, n)))) n = 1;
        std::size_t u = n == 4 ? 2 : 1;
        if (units + u > maxUnits) break;
        units += u;
        i += n;
    }
    return text.substr(0, i);
}

struct PathParts {
    std::string_view folder;  // up to and including the last "/"
    std::string_view base;
    std::string_view extension;  // from the name's last ".", or empty
};

PathParts SplitPath(std::string_view path) {
    std::size_t slash = path.rfind('/');
    std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    std::string_view name = path.substr(nameStart);
    std::size_t dot = name.rfind('.');
    // A leading dot names a hidden file; it does not start an extension.
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    return {path.substr(0, nameStart), name.substr(0, dot), name.substr(dot)};
}

// The n-th candidate ("base(n).ext", n = 0 for the name itself). Only the
// base name is shortened to fit: cutting the folder would move the file
// elsewhere, possibly out of the output folder, and cutting the extension
// would change what opens it. When even that is not enough the path stays
// long and creating the file fails on its own.
std::string Candidate(const PathParts& parts, int n) {
    std::string suffix = n > 0 ? "(" + std::to_string(n) + ")" : std::string();
    std::size_t fixedUnits = platform::Utf16Length(parts.folder) + suffix.size() +
                             platform::Utf16Length(parts.extension);
    std::string_view base = parts.base;
    if (fixedUnits + platform::Utf16Length(base) > kMaxPathUnits)
        base = CutToUnits(base, fixedUnits < kMaxPathUnits ? kMaxPathUnits - fixedUnits : 0);
    std::string out;
    out.reserve(parts.folder.size() + base.size() + suffix.size() + parts.extension.size());
    out.append(parts.folder).append(base).append(suffix).append(parts.extension);
    return out;
}

// Anything at the path counts, a dangling symbolic link included: writing
// through it would land wherever it points.
bool IsTaken(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string RunStamp(std::time_t when) {
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr) local = std::tm{};
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string UniquePath(const std::string& wanted) {
    PathParts parts = SplitPath(wanted);
    std::string path = Candidate(parts, 0);
    for (int n = 1; n <= kMaxCopyNumber && IsTaken(path); ++n) path = Candidate(parts, n);
    return path;
}

std::string SafeFileName(std::string_view name) {
    // Ill-formed bytes become U+FFFD first, so every step below sees whole
    // characters and the name is valid UTF-8 on every file system.
    std::string clean = platform::SanitizeUtf8(name);
    std::string out;
    out.reserve(std::min(clean.size(), kMaxNameBytes));
    for (std::size_t i = 0; i < clean.size();) {
        std::size_t n = AnnouncedLength(static_cast<unsigned char>(clean[i]));
        std::string_view ch(clean.data() + i, n);
        bool unsafe = IsUnsafeCharacter(ch);
        if (out.size() + (unsafe ? 1 : n) > kMaxNameBytes) break;
        if (unsafe)
            out.push_back('_');
        else
            out.append(ch);
        i += n;
    }
    // "." and ".." would name the folder itself or its parent.
    if (out.empty() || out == ".") return "_";
    if (out == "..") return "__";
    return out;
}

}  // namespace tarvell
