/*
 * Splits SQLite records into columns, either from an intact cell (payload-length, row-id and
 * header-length varints first) or from a carving candidate whose serial-type area is measured by a
 * CandidateShape. It also converts the resulting columns into integers, text and date strings.
 * DecodeRecord fills a RecordView whose columns are subspans of row.bytes, so those bytes must
 * outlive the view. The date helpers turn seconds into local time with localtime_r and then use a
 * hand-written formatter.
 */
#include "sqlite/record_decoder.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/utf8.h"
#include "sqlite/varint.h"

namespace tarvell {
namespace {

using sqlite::ReadVarint;
using sqlite::SerialTypeSize;

// at() returns this by reference for any column past the end, so it needs static lifetime; it
// reads as a NULL with no content.
const Column kAbsent{};

// "YYYY-MM-DD hh:mm:ss", written by hand: every carved row has a date and
// printf-style formatting was a fifth of the carving time.
std::string FormatTime(const std::tm& tm, int yearOffset) {
    const int year = tm.tm_year + 1900 + yearOffset;
    // Years outside 0..9999 do not fit four digits, so snprintf handles signs and wider numbers
    // there.
    if (year < 0 || year > 9999) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min, tm.tm_sec);
        return buf;
    }
    // Exactly 19 characters with no terminator; the string is built with an explicit length.
    char out[19];
    auto two = [&out](std::size_t at, int v) {
        out[at] = static_cast<char>('0' + v / 10 % 10);
        out[at + 1] = static_cast<char>('0' + v % 10);
    };
    // For year 2023, two(0, 20) writes "20" and two(2, 23) writes "23"; v / 10 % 10 keeps only the
    // last two digits.
    two(0, year / 100);
    two(2, year % 100);
    out[4] = '-';
    two(5, tm.tm_mon + 1);
    out[7] = '-';
    two(8, tm.tm_mday);
    out[10] = ' ';
    two(11, tm.tm_hour);
    out[13] = ':';
    two(14, tm.tm_min);
    out[16] = ':';
    two(17, tm.tm_sec);
    return std::string(out, sizeof out);
}

std::string LocalTimeText(std::int64_t seconds, int yearOffset) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // A time that localtime_r cannot convert yields empty text.
    if (!::localtime_r(&t, &tm)) return {};
    return FormatTime(tm, yearOffset);
}

}  // namespace

const Column& RecordView::at(std::size_t column) const {
    return column < columns.size() ? columns[column] : kAbsent;
}

bool DecodeRecord(const CSqliteFile& file, const RowInput& row, const CandidateShape& shape, RecordView& out) {
    out = RecordView{};
    auto bytes = row.bytes;
    std::size_t typesAt = 0;   // first serial type
    std::size_t typesEnd = 0;  // end of the serial-type area
    std::int64_t maxTypes = -1;
    if (row.form == RowForm::kIntactCell) {
        auto payload = ReadVarint(bytes);
        if (!payload.complete) return false;
        auto rowid = ReadVarint(bytes.subspan(payload.length));
        if (!rowid.complete) return false;
        std::size_t headerStart = payload.length + rowid.length;
        auto header = ReadVarint(bytes.subspan(headerStart));
        // The header length counts its own varint, so a value smaller than that varint is
        // impossible, and a larger value than the remaining bytes would pass the end.
        if (!header.complete || header.value < header.length || header.value > bytes.size() - headerStart)
            return false;
        out.hasRowId = true;
        out.rowId = rowid.value;
        out.headerLength = static_cast<std::size_t>(header.value);
        out.headerVarintLength = header.length;
        typesAt = headerStart + header.length;
        typesEnd = headerStart + out.headerLength;
    } else {
        if (bytes.empty()) return false;
        // A candidate whose leading row-id NULL was overwritten starts at its
        // second column.
        out.firstColumn = bytes[0] == 0 ? 0 : 1;
        std::size_t area = 0;
        if (shape.areaBytes != 0) {
            // areaBytes includes the lost NULL's one-byte serial type.
            area = shape.areaBytes - out.firstColumn;
        } else {
            maxTypes = shape.count - static_cast<std::int64_t>(out.firstColumn);
            area = file.HeaderBytes(bytes, maxTypes);
        }
        // Zero means HeaderBytes found no plausible area.
        if (area == 0 || area > bytes.size()) return false;
        typesAt = 0;
        typesEnd = area;
    }

    std::size_t data = typesEnd;
    out.columns.assign(out.firstColumn, Column{});
    if (row.form == RowForm::kIntactCell && shape.intactColumns != 0) maxTypes = static_cast<std::int64_t>(shape.intactColumns);
    for (std::size_t pos = typesAt; pos < typesEnd;) {
        // This counts only decoded columns, not the padded slot, against the limit.
        if (maxTypes >= 0 && static_cast<std::int64_t>(out.columns.size() - out.firstColumn) >= maxTypes) break;
        auto type = ReadVarint(bytes.subspan(pos, typesEnd - pos));
        if (!type.complete) return false;
        pos += type.length;
        std::uint64_t size = SerialTypeSize(type.value);
        // Both branches keep typesEnd within bytes.size(), so this subtraction cannot wrap.
        if (size > bytes.size() - data) return false;  // content would pass the end
        out.columns.push_back(Column{type.value, bytes.subspan(data, static_cast<std::size_t>(size))});
        data += static_cast<std::size_t>(size);
    }
    return true;
}

std::optional<std::uint64_t> IntegerValue(const Column& column) {
    // Serial types 8 and 9 are the constants 0 and 1 and carry no content bytes.
    if (column.type == 8) return 0;
    if (column.type == 9) return 1;
    if (column.type < 1 || column.type > 4) return std::nullopt;
    std::uint64_t v = 0;
    // Type 2 with bytes 0x01 0x2C gives 300. There is no sign extension, so type 1 with 0xFF gives
    // 255.
    for (std::uint8_t b : column.content) v = (v << 8) | b;
    return v;
}

// Text types are odd and 13 or more; blob types are even and 12 or more. Type 12 is an empty blob.
bool IsText(const Column& column) { return column.type >= 13 && (column.type & 1) == 1; }
bool IsBlob(const Column& column) { return column.type >= 12 && (column.type & 1) == 0; }

std::string TextValue(const Column& column) {
    if (!IsText(column)) return {};
    std::string_view text(reinterpret_cast<const char*>(column.content.data()), column.content.size());
    text = text.substr(0, text.find('\0'));
    return platform::SanitizeUtf8(text);
}

bool TextYieldsNothing(const Column& column) { return !IsText(column) || column.content.empty(); }

bool IsCleanMessageText(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return false;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!platform::IsValidUtf8(text)) return false;             // would convert to U+FFFD
    // Well-formed UTF-8 can still encode U+FFFD itself, so it is searched for separately.
    if (text.find("\xEF\xBF\xBD") != std::string_view::npos) return false;
    std::size_t zero = text.find('\0');
    // A single zero is accepted only as the final byte.
    return zero == std::string_view::npos || zero == text.size() - 1;  // a zero inside the text
}

bool HasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

std::string UnixTimeText(std::int64_t seconds) { return LocalTimeText(seconds, 0); }

std::string ReferenceTimeText(std::int64_t seconds) { return LocalTimeText(seconds, 31); }

std::int64_t StoredRealSeconds(std::span<const std::uint8_t> real) {
    // Bytes 0 to 4 must be present. With bytes 1-4 equal to 0x20 0x00 0x00 0x01, the low five bits
    // of 0x20 are 0, so the result is 1.
    if (real.size() < 5) return 0;
    return (std::int64_t{real[1] & 0x1F} << 24) | (std::int64_t{real[2]} << 16) | (std::int64_t{real[3]} << 8) |
           real[4];
}

std::string ReferenceDateOf(const Column& column, bool allowReal) {
    // IntegerValue always has a value for types 1-4, so the dereference holds.
    if (column.type >= 1 && column.type <= 4) return ReferenceTimeText(static_cast<std::int64_t>(*IntegerValue(column)));
    if (allowReal && column.type == 7) return ReferenceTimeText(StoredRealSeconds(column.content));
    return {};
}

}  // namespace tarvell
