// Decoding one record (a row) out of an intact cell or a carving candidate
// into its columns, and the value conversions the table members share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sqlite/carve_driver.h"

namespace tarvell {

struct Column {
    std::uint64_t type = 0;                // serial type; 0 (NULL) for columns not present
    std::span<const std::uint8_t> content; // the column's bytes
};

struct RecordView {
    bool hasRowId = false;       // intact cells carry their row id
    std::uint64_t rowId = 0;
    std::size_t headerLength = 0;        // intact: header length H, its own varint included
    std::size_t headerVarintLength = 0;  // intact: bytes of H's varint
    std::size_t firstColumn = 0;         // candidates that lost their leading row-id NULL start at 1
    std::vector<Column> columns;         // by column number

    const Column& at(std::size_t column) const;
};

// How a candidate's serial-type area is measured: `count` serial types (the
// table's column count, or a count learned from intact rows), or, when
// `areaBytes` is not 0, exactly that many bytes of serial types.
struct CandidateShape {
    std::int64_t count = 0;
    std::size_t areaBytes = 0;
    // Intact cells: decode at most this many leading columns (0: all). For
    // callers that need only the first few, so a damaged header claiming
    // thousands of columns costs nothing.
    std::size_t intactColumns = 0;
};

// Splits a row into columns. Returns false when the row is no record: a
// varint or a column's content would pass the end of `row.bytes`.
bool DecodeRecord(const CSqliteFile& file, const RowInput& row, const CandidateShape& shape, RecordView& out);

// Integer of serial types 1-4 (big-endian, unsigned) and the constants 8 and
// 9; nothing for other types.
std::optional<std::uint64_t> IntegerValue(const Column& column);
bool IsText(const Column& column);
bool IsBlob(const Column& column);

// Text of a column as a string: its UTF-8 up to the first zero character,
// with ill-formed bytes shown as U+FFFD. Empty for non-text columns.
std::string TextValue(const Column& column);

// A text column that yields no characters: empty text, or not text at all.
bool TextYieldsNothing(const Column& column);

// The strict check for message texts: at least one character, no zero
// character before the last, and no U+FFFD (no ill-formed UTF-8 either).
bool IsCleanMessageText(std::span<const std::uint8_t> bytes);

// True when any character of `text` is a control character below 32.
bool HasControlCharacter(const std::string& text);

// Local time "%04d-%02d-%02d %02d:%02d:%02d" of seconds since 1970-01-01 UTC.
std::string UnixTimeText(std::int64_t seconds);
// Seconds since 2001-01-01: converted as if they counted from 1970, then 31
// added to the year as text (so 29 February 1972 shows as 2003-02-29).
std::string ReferenceTimeText(std::int64_t seconds);
// Whole seconds of an 8-byte big-endian real, taken from its bytes 1 to 4
// (the low 5 bits of byte 1 and bytes 2-4): exact from 2^28 up to 2^29.
std::int64_t StoredRealSeconds(std::span<const std::uint8_t> real);
// A date column that is an integer of types 1-4 or, where the table stores
// reals, an 8-byte real; reference-date form. Empty for any other type.
std::string ReferenceDateOf(const Column& column, bool allowReal);

}  // namespace tarvell
