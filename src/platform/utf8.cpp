/*
 * Checks, repairs, encodes and measures UTF-8, all through SequenceLength, which judges one
 * sequence at a time from its lead byte and the allowed range of its first continuation byte.
 * IsValidUtf8, SanitizeUtf8 and Utf16Length walk the text by the lengths it returns. On a zero
 * length the repair and measuring walks step a single byte, so each bad byte counts as one
 * replacement character. AppendUtf8 goes the other way and checks nothing itself.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace tarvell::platform {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when ill-formed.
// The ranges are those of the Unicode standard's table of well-formed
// byte sequences (chapter 3, table 3-7).
std::size_t SequenceLength(std::string_view s, std::size_t i) {
    // Bytes are read as unsigned so that comparisons against 0x80 and above work where char is
    // signed.
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    std::uint8_t c = b(i);
    std::size_t left = s.size() - i;
    if (c < 0x80) return 1;
    // cont checks the index itself, so a sequence cut off at the end of the view fails instead of
    // reading past it.
    auto cont = [&](std::size_t k, std::uint8_t lo = 0x80, std::uint8_t hi = 0xBF) {
        return k < s.size() && b(k) >= lo && b(k) <= hi;
    };
    // C0 and C1 are left out because they could only start overlong two-byte forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // Narrowing the first continuation byte rejects overlong forms after E0 and surrogates
        // after ED: ED A0 80 (U+D800) returns 0 because A0 is above 9F.
        std::uint8_t lo = c == 0xE0 ? 0xA0 : 0x80;
        std::uint8_t hi = c == 0xED ? 0x9F : 0xBF;
        return left >= 3 && cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        // The same narrowing rejects overlongs after F0 and values above U+10FFFF after F4: F4 90
        // 80 80 returns 0.
        std::uint8_t lo = c == 0xF0 ? 0x90 : 0x80;
        std::uint8_t hi = c == 0xF4 ? 0x8F : 0xBF;
        return left >= 4 && cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = SequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string SanitizeUtf8(std::string_view text) {
    // Well-formed input is copied unchanged without the per-sequence walk.
    if (IsValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = SequenceLength(text, i);
        if (n == 0) {
            // These three bytes are U+FFFD; with the one-byte step, E2 82 41 gives two replacement
            // characters followed by "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

void AppendUtf8(char32_t cp, std::string& out) {
    auto put = [&out](std::uint32_t byte) { out.push_back(static_cast<char>(byte)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        // Worked example: U+00E9 gives 0xC0|3 and 0x80|0x29, the bytes C3 A9.
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        // Worked example: U+1F600 gives F0 9F 98 80.
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

std::size_t Utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = SequenceLength(text, i);
        // A four-byte sequence is above U+FFFF and takes a surrogate pair, so "a€😀" counts 1 + 1 +
        // 2 = 4.
        units += n == 4 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return units;
}

}  // namespace tarvell::platform
