/*
 * Carves rows of two tables out of a database file and appends each one as a text line of literal
 * values. Each writer opens the database through CSqliteFile, opens the output for appending,
 * seeds the file's row-id counter with the caller's start value and hands a sink to CarveTable,
 * which passes rows to the sink's Row. A sink decodes the record and turns each column into a
 * literal by its serial type. The literals go into a map keyed by column index, so they are joined
 * in column order. The sinks share the file's text scratch buffer and row-id counters, so ids are
 * handed out in the order rows arrive.
 */
#include "sqlite/row_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <map>
#include <memory>

#include "platform/status_codes.h"
#include "platform/utf8.h"
#include "sqlite/carve_driver.h"
#include "sqlite/record_decoder.h"
#include "sqlite/sqlite_file.h"

namespace tarvell {
namespace {

// Column counts passed to DecodeRecord; they equal the counts ExpectedColumnCount gives for
// message and ABPersonFullTextSearch_content.
constexpr std::size_t kMessageColumns = 38;
constexpr std::size_t kContactColumns = 24;

using FilePtr = std::unique_ptr<FILE, int (*)(FILE*)>;

std::string Decimal(std::int64_t v) { return std::to_string(v); }

// Joins pieces with one allocation.
std::string Join(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (auto p : pieces) size += p.size();
    std::string out;
    out.reserve(size);
    for (auto p : pieces) out.append(p);
    return out;
}

// "%d" of a value read big-endian without sign extension: four-byte values
// print as signed 32-bit numbers.
std::string IntegerText(const Column& column) {
    auto v = IntegerValue(column).value_or(0);
    // Example: a four-byte value 0xFFFFFFFF reads as 4294967295, and the 32-bit cast prints it as
    // -1; when IntegerValue yields nothing, 0 is printed.
    return Decimal(static_cast<std::int32_t>(static_cast<std::uint32_t>(v)));
}

// Doubles every double quote and apostrophe into `file.textScratch`. Returns
// false when the doubled text would not fit the scratch buffer.
bool DoubleQuotes(CSqliteFile& file, std::span<const std::uint8_t> bytes, std::size_t& length) {
    // Example: the four bytes a"b' become a""b'' with length 6; the caller must use only `length`
    // bytes, because the scratch buffer keeps whatever earlier calls left beyond that.
    length = 0;
    auto& out = file.textScratch;
    for (std::uint8_t b : bytes) {
        std::size_t need = (b == '"' || b == '\'') ? 2 : 1;
        if (length + need > out.size()) return false;
        out[length++] = b;
        if (need == 2) out[length++] = b;
    }
    return true;
}

std::string ScratchText(const CSqliteFile& file, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(file.textScratch.data()), length);
}

// Lowercase, two digits per byte, high nibble first: the bytes 0x3C 0x0A give "3c0a".
std::string Hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

// The text rules of the dumps: at least one character, no zero character
// before the last, and (for messages) not starting with a replacement
// character, (for contacts) none anywhere.
bool TextConverts(std::span<const std::uint8_t> bytes, bool anywhere) {
    // An empty value is rejected outright, so an empty text column drops the row.
    if (bytes.empty()) return false;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t zero = text.find('\0');
    // A zero byte is allowed only as the final byte: ab followed by a zero byte passes, a zero
    // byte between a and b does not.
    if (zero != std::string_view::npos && zero + 1 < text.size()) return false;
    if (anywhere) return platform::IsValidUtf8(text) && text.find("\xEF\xBF\xBD") == std::string_view::npos;
    // Only the first character is looked at: ill-formed bytes further on
    // are kept as evidence.
    std::string_view first = text.substr(0, std::min<std::size_t>(4, text.size()));
    std::string sanitized = platform::SanitizeUtf8(first);
    // rfind with position 0 can only match at the start, so this is a prefix test on the sanitized
    // first characters.
    return sanitized.rfind("\xEF\xBF\xBD", 0) != 0;
}

class LineSink : public RowSink {
public:
    explicit LineSink(FILE* out) : out_(out) {}
    // Holds the code of the most recent failed write; a later successful write does not reset it,
    // so the writers can report it after carving ends.
    std::int32_t lastError = kOk;

protected:
    void WriteLine(const std::string& line) {
        // Flushing after each line puts every finished row in the file before the next is carved,
        // and a failing flush counts as a failed write.
        if (std::fwrite(line.data(), 1, line.size(), out_) != line.size() || std::fflush(out_) != 0)
            lastError = kInvalidParameter;
    }

private:
    FILE* out_;
};

class MessageRowSink final : public LineSink {
public:
    MessageRowSink(FILE* out, std::int64_t nowReference) : LineSink(out), now_(nowReference) {}
    bool AssemblesOverflow() const override { return true; }

    void Row(CSqliteFile& file, const RowInput& row) override {
        RecordView view;
        if (!DecodeRecord(file, row, CandidateShape{static_cast<std::int64_t>(kMessageColumns), 0}, view)) return;
        const bool regenerate = row.deleted != 0;
        const Column& text = view.at(2);
        // Column 2 gates the whole row: unless it is text whose first character passes the message
        // text rule, nothing is written.
        if (!IsText(text) || !TextConverts(text.content, false)) return;
        std::map<std::size_t, std::string> values;
        // Index of the final column; in this sink only the constant types 8 and 9 leave off their
        // comma there.
        const std::size_t last = view.columns.empty() ? 0 : view.columns.size() - 1;
        for (std::size_t c = 0; c < view.columns.size(); ++c) {
            // Columns before firstColumn get no map entry.
            if (c < view.firstColumn) continue;
            const Column& col = view.columns[c];
            if (c == 0) {
                // Column 0 contributes only its separator: the row id at the head of the line
                // takes its place.
                values[c] = ",";
            } else if (col.type == 0 || col.type == 13) {
                // Type 0 and type 13, the empty text, are both written as NULL.
                values[c] = "NULL,";
            } else if (col.type <= 4) {
                // Types 1 to 4 are the one- to four-byte integers.
                values[c] = Join({IntegerText(col), ","});
            } else if (col.type <= 7) {
                // Types 5 to 7, the six- and eight-byte integers and the float, are written as an
                // empty value.
                values[c] = ",";
            } else if (col.type == 8 || col.type == 9) {
                // Types 8 and 9 are the constants 0 and 1, which have no content bytes.
                values[c] = col.type == 8 ? "0" : "1";
                if (c != last) values[c] += ",";
            } else if (col.type < 12) {
                values[c] = ",";  // reserved types carry no value
            } else if (c == 8) {
                // The rich-text body is binary: hex needs no quoting, and
                // doubling quote bytes first would corrupt it.
                values[c] = Join({Hex(col.content), ","});
            } else {
                std::size_t length = 0;
                // Text or blob that does not fit the scratch buffer once doubled drops the whole
                // row, not just the column.
                if (!DoubleQuotes(file, col.content, length)) return;
                values[c] = Join({"\"", ScratchText(file, length), "\","});
            }
        }
        // A record decoded from column 0 that produced no values gives no line.
        if (values.empty() && view.firstColumn == 0) return;

        // A non-zero record id raises the high-water mark; a missing or zero one takes the next
        // number above it. Example: with a start of 100, a row without id arriving first becomes
        // 101, and after a live row 120 the next row without id becomes 121.
        std::uint64_t rowId = view.hasRowId ? view.rowId : 0;
        if (rowId != 0) {
            file.maxRowId = std::max(file.maxRowId, rowId);
        } else {
            rowId = ++file.maxRowId;
        }
        if (regenerate) {
            // A recovered row gets a new identifier and the status of a
            // message that has just arrived, so it can stand beside the
            // live rows without clashing with the one it was deleted from.
            const Column& guid = view.at(13);
            // The existing identifier must be 36 bytes, each between '-' and 'z'; otherwise the
            // recovered row is dropped instead of being given a new one.
            if (!IsText(guid) || guid.content.size() != 36 ||
                std::any_of(guid.content.begin(), guid.content.end(), [](std::uint8_t b) { return b < '-' || b > 'z'; }))
                return;
            char id[64];
            // The last group is the low 32 bits of the row id as twelve uppercase hex digits: row
            // id 255 gives 0000000000FF.
            std::snprintf(id, sizeof id, "\"39D52D56-C9A5-358D-0DC3-%012X\",",
                          static_cast<unsigned>(static_cast<std::uint32_t>(rowId)));
            values[1] = id;
            // Whether column 21 holds the constant 1 chooses the values written into columns 16
            // and 26.
            const bool sentConstantOne = view.at(21).type == 9;
            // These entries replace or add map entries by column index, so they still land in
            // column order on the line.
            values[19] = "1,";
            values[15] = Join({Decimal(now_), ","});
            values[16] = sentConstantOne ? std::string("0,") : Join({Decimal(now_), ","});
            values[26] = sentConstantOne ? "0," : "1,";
        }
        // The row id is printed as a signed 32-bit number: 4294967297 keeps only its low 32 bits
        // and prints as 1.
        std::string line = Decimal(static_cast<std::int32_t>(static_cast<std::uint32_t>(rowId)));
        if (view.firstColumn != 0) line += ",";  // column 0's comma, whatever column decoding began at
        for (const auto& [column, value] : values) line += value;
        line += "\r\n";
        WriteLine(line);
    }

private:
    std::int64_t now_;
};

class ContactRowSink final : public LineSink {
public:
    explicit ContactRowSink(FILE* out) : LineSink(out) {}
    bool AssemblesOverflow() const override { return false; }

    void Row(CSqliteFile& file, const RowInput& row) override {
        CandidateShape shape{static_cast<std::int64_t>(kContactColumns), 0};
        // After a row with a row id has been decoded, its type-area size is reused as the shape
        // for the records that follow.
        if (file.learnedContactHeaderBytes > 0) shape.areaBytes = static_cast<std::size_t>(file.learnedContactHeaderBytes);
        RecordView view;
        if (!DecodeRecord(file, row, shape, view)) return;
        std::map<std::size_t, std::string> values;
        const std::size_t last = view.columns.empty() ? 0 : view.columns.size() - 1;
        for (std::size_t c = view.firstColumn; c < view.columns.size(); ++c) {
            const Column& col = view.columns[c];
            const bool isLast = c == last;
            if (c == 0) {
                values[c] = ",";
            } else if (col.type == 0 || col.type == 13) {
                // NULL and text leave off the trailing comma in the last column; integers and the
                // empty values of types 5 to 7 keep it.
                values[c] = isLast ? "NULL" : "NULL,";
            } else if (col.type <= 4) {
                values[c] = Join({IntegerText(col), ","});
            } else if (col.type <= 7) {
                values[c] = ",";
            } else if (IsText(col)) {
                // Contact text must be valid UTF-8 with no replacement character anywhere,
                // otherwise the whole row is dropped.
                if (!TextConverts(col.content, true)) return;
                std::size_t length = 0;
                if (!DoubleQuotes(file, col.content, length)) return;
                values[c] = Join({"\"", ScratchText(file, length), isLast ? "\"" : "\","});
            }
            // Constants, reserved types and blobs write nothing.
        }
        std::uint64_t rowId = view.hasRowId ? view.rowId : 0;
        if (view.hasRowId) {
            // The header length minus the bytes of its own varint is the size of the serial-type
            // area: a header length of 25 stored in one byte gives 24.
            file.learnedContactHeaderBytes = static_cast<std::int32_t>(view.headerLength - view.headerVarintLength);
        }
        if (rowId != 0) {
            file.maxContactRowId = std::max(file.maxContactRowId, rowId);
        } else {
            rowId = ++file.maxContactRowId;
        }
        std::string line = Decimal(static_cast<std::int32_t>(static_cast<std::uint32_t>(rowId)));
        if (view.firstColumn != 0) line += ",";
        for (const auto& [column, value] : values) line += value;
        line += "\r\n";
        WriteLine(line);
    }
};

// "a+b" creates the file when it is missing and puts every write at its end; the unique_ptr closes
// it with fclose when the writer returns.
FilePtr OpenForAppend(const std::string& path) { return FilePtr(std::fopen(path.c_str(), "a+b"), std::fclose); }

}  // namespace

std::int64_t ReferenceSecondsNow(std::time_t now) {
    std::tm tm{};
    // When the local time cannot be computed, the result is 0.
    if (!::localtime_r(&now, &tm)) return 0;
    // mktime counts from 1970 and reference seconds from 2001, 31 years later, so moving the local
    // calendar back 31 years before converting yields the reference count; tm_isdst -1 lets mktime
    // decide daylight saving for the shifted date.
    tm.tm_year -= 31;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int32_t WriteMessageRows(const std::string& databasePath, const std::string& outputPath,
                              std::uint64_t startRowId, const RowWriterOptions& options) {
    auto file = std::make_unique<CSqliteFile>();
    std::int32_t rc = file->Open(databasePath);
    if (rc != kOk) return rc;
    FilePtr out = OpenForAppend(outputPath);
    // fopen leaves the reason in errno; kInvalidParameter is returned when errno holds 0.
    if (!out) return errno != 0 ? errno : kInvalidParameter;
    // The counter starts at startRowId, so rows without an id are numbered from startRowId + 1
    // unless a larger live id comes first.
    file->maxRowId = startRowId;
    // The reference time is computed once, so every recovered message of one run gets the same
    // time.
    MessageRowSink sink(out.get(), ReferenceSecondsNow(options.now.value_or(std::time(nullptr))));
    rc = CarveTable(*file, "message", sink);
    // A carving error takes precedence over a write error.
    return rc != kOk ? rc : sink.lastError;
}

std::int32_t WriteContactRows(const std::string& databasePath, const std::string& outputPath,
                              std::uint64_t startRowId) {
    auto file = std::make_unique<CSqliteFile>();
    std::int32_t rc = file->Open(databasePath);
    if (rc != kOk) return rc;
    FilePtr out = OpenForAppend(outputPath);
    if (!out) return errno != 0 ? errno : kInvalidParameter;
    file->maxContactRowId = startRowId;
    ContactRowSink sink(out.get());
    rc = CarveTable(*file, "ABPersonFullTextSearch_content", sink);
    return rc != kOk ? rc : sink.lastError;
}

}  // namespace tarvell
