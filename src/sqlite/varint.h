// SQLite's variable-length integers, read the way the carvers need them.
//
// Each byte gives its low 7 bits, most significant group first; a byte with
// the high bit clear ends the number. Unlike SQLite we apply no nine-byte
// rule: every byte, a ninth included, gives 7 bits. That is what the record
// shapes in deleted space were measured with, and it never matters for the
// one- and two-byte varints of record headers. No real varint is longer than
// ten bytes, so a run of ten bytes without an end is taken as unterminated
// (as if it ran to the end of the span): otherwise a page of 0xFF bytes would
// make every scanner position read to the page end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarvell::sqlite {

struct Varint {
    std::uint64_t value = 0;
    std::size_t length = 0;  // bytes taken; the whole span when not complete
    bool complete = false;   // a terminating byte was found within the span
};

inline constexpr std::size_t kMaxVarintBytes = 10;

inline Varint ReadVarint(std::span<const std::uint8_t> bytes) {
    Varint v;
    const std::size_t limit = bytes.size() < kMaxVarintBytes ? bytes.size() : kMaxVarintBytes;
    for (std::size_t i = 0; i < limit; ++i) {
        v.value = (v.value << 7) | (bytes[i] & 0x7Fu);
        if ((bytes[i] & 0x80u) == 0) {
            v.length = i + 1;
            v.complete = true;
            return v;
        }
    }
    v.length = bytes.size();
    return v;
}

// Content size in bytes of a record column of serial type `t`.
inline std::uint64_t SerialTypeSize(std::uint64_t t) {
    static constexpr std::uint8_t kFixed[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
    if (t < 12) return kFixed[t];
    return (t - 12) / 2;  // blob: (t-12)/2; text: (t-13)/2 for odd t
}

}  // namespace tarvell::sqlite
