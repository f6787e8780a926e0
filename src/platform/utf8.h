// UTF-8 checks. Text is UTF-8 in memory; where the original design converted
// to UTF-16 and rejected values that produced a replacement character, we
// validate instead: invalid UTF-8 is exactly what would have produced one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvell::platform {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, the way a
// UTF-8 to UTF-16 conversion would show it. Well-formed text is returned as is.
std::string SanitizeUtf8(std::string_view text);

// Appends the UTF-8 form of `codePoint` (at most U+10FFFF, not a surrogate;
// the caller checks) to `out`.
void AppendUtf8(char32_t codePoint, std::string& out);

// Number of UTF-16 code units `text` would take (limits given in wide
// characters count these). Ill-formed bytes count one unit each, as their
// replacement character would.
std::size_t Utf16Length(std::string_view text);

}  // namespace tarvell::platform
