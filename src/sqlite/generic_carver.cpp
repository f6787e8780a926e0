/*
 * Carves any rowid table by learning its columns from the file itself. ReadSchema decodes the five
 * columns of each live cell of the schema b-tree starting at page index 0, reassembling
 * overflowing payloads. ParseCreateTable turns the table's CREATE statement into column names, a
 * row-id alias and WITHOUT ROWID or virtual flags. CarveGeneric sets the file's generic table name
 * and column count only for the duration of CarveTable. During that call the driver hands each
 * live or recovered row to GenericSink, which decodes it with that column count and converts each
 * value by its serial type.
 */
#include "sqlite/generic_carver.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "platform/status_codes.h"
#include "platform/utf8.h"
#include "sqlite/carve_driver.h"
#include "sqlite/record_decoder.h"
#include "sqlite/varint.h"

namespace tarvell {
namespace {

std::string Lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits the column list of a CREATE TABLE statement at its top-level commas,
// minding quotes, brackets and nested parentheses. Returns the parts and the
// text after the closing parenthesis.
bool SplitColumnList(const std::string& sql, std::vector<std::string>& parts, std::string& tail) {
    // First pass: find the first "(" outside quotes; "[" opens a quote closed by "]", so a
    // bracketed name holding "(" is skipped.
    std::size_t open = std::string::npos;
    char quote = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'' || c == '`') {
            quote = c;
        } else if (c == '[') {
            quote = ']';
        } else if (c == '(') {
            open = i;
            break;
        }
    }
    if (open == std::string::npos) return false;
    // Second pass: depth keeps "b DECIMAL(10,2)" whole; "CREATE TABLE t(a INT, b DECIMAL(10,2))
    // WITHOUT ROWID" gives "a INT", " b DECIMAL(10,2)" (leading space kept) and tail " WITHOUT
    // ROWID".
    int depth = 0;
    quote = 0;
    std::string current;
    for (std::size_t i = open + 1; i < sql.size(); ++i) {
        char c = sql[i];
        if (quote) {
            if (c == quote) quote = 0;
            current.push_back(c);
            continue;
        }
        if (c == '"' || c == '\'' || c == '`') quote = c;
        if (c == '[') quote = ']';
        if (c == '(') ++depth;
        if (c == ')') {
            if (depth == 0) {
                parts.push_back(current);
                tail = sql.substr(i + 1);
                return true;
            }
            --depth;
        }
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    // An unclosed list fails, though parts may already hold the columns seen.
    return false;
}

// Skips leading whitespace; a quoted or bracketed name comes back without its quotes and `end`
// lands after the closing one ("[my col] TEXT" gives "my col", end 8); an unquoted name stops at
// whitespace or "(". A missing closing quote takes the rest of the part.
std::string FirstToken(const std::string& part, std::size_t& end) {
    std::size_t i = 0;
    while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
    if (i >= part.size()) {
        end = i;
        return {};
    }
    char open = part[i];
    char close = open == '[' ? ']' : open;
    if (open == '"' || open == '\'' || open == '`' || open == '[') {
        std::size_t j = part.find(close, i + 1);
        if (j == std::string::npos) j = part.size();
        end = std::min(part.size(), j + 1);
        return part.substr(i + 1, j - i - 1);
    }
    std::size_t j = i;
    while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j])) && part[j] != '(') ++j;
    end = j;
    return part.substr(i, j - i);
}

// Decodes a big-endian two's-complement integer of 1 to 8 bytes.
std::int64_t SignedInteger(std::span<const std::uint8_t> bytes) {
    // Starting from all ones when the top bit is set sign-extends short values: bytes FF FE give
    // -2; no bytes give 0.
    std::uint64_t v = (!bytes.empty() && (bytes[0] & 0x80)) ? ~std::uint64_t{0} : 0;
    for (std::uint8_t b : bytes) v = (v << 8) | b;
    return static_cast<std::int64_t>(v);
}

// Asks for overflow reassembly, so an intact cell reaches Row with its whole payload.
class GenericSink final : public RowSink {
public:
    GenericSink(const TableShape& shape, std::vector<GenericRow>& out) : shape_(shape), out_(out) {}
    bool AssemblesOverflow() const override { return true; }
    void Row(CSqliteFile& file, const RowInput& row) override {
        // The column count comes from the CREATE statement, not from the fixed table members.
        CandidateShape candidate{static_cast<std::int64_t>(shape_.columns.size()), 0};
        RecordView view;
        if (!DecodeRecord(file, row, candidate, view)) return;
        GenericRow out;
        out.deleted = row.deleted;
        if (view.hasRowId) out.rowId = static_cast<std::int64_t>(view.rowId);
        out.values.resize(shape_.columns.size());
        // Columns the record lacks stay NULL; decoded columns beyond the table's count are
        // ignored.
        for (std::size_t c = 0; c < view.columns.size() && c < out.values.size(); ++c) {
            const Column& col = view.columns[c];
            GenericValue& v = out.values[c];
            // Serial type 0 is NULL and 10 and 11 are reserved; all three leave the value NULL.
            if (col.type == 0 || (col.type >= 10 && col.type <= 11)) continue;
            // Types 1 to 6 are big-endian integers of 1, 2, 3, 4, 6 and 8 bytes; 8 and 9 carry the
            // constants 0 and 1 with no content.
            if (col.type <= 6 || col.type == 8 || col.type == 9) {
                v.kind = GenericValue::Kind::kInteger;
                v.integer = col.type == 8 ? 0 : col.type == 9 ? 1 : SignedInteger(col.content);
            } else if (col.type == 7) {
                v.kind = GenericValue::Kind::kReal;
                std::uint64_t bits = static_cast<std::uint64_t>(SignedInteger(col.content));
                std::memcpy(&v.real, &bits, sizeof v.real);
            } else if (IsText(col)) {
                std::string_view text(reinterpret_cast<const char*>(col.content.data()), col.content.size());
                // Ill-formed text marks a carved candidate as garbage; a live
                // row keeps it, shown with replacement characters.
                if (row.deleted && row.form == RowForm::kCandidate && !platform::IsValidUtf8(text)) return;
                v.kind = GenericValue::Kind::kText;
                v.text = platform::SanitizeUtf8(text);
            } else {
                // Any other content is a blob, written as two lowercase hex digits per byte: bytes
                // 0A FF give "0aff".
                static constexpr char kHex[] = "0123456789abcdef";
                v.kind = GenericValue::Kind::kBlob;
                v.text.reserve(col.content.size() * 2);
                for (std::uint8_t b : col.content) {
                    v.text.push_back(kHex[b >> 4]);
                    v.text.push_back(kHex[b & 0x0F]);
                }
            }
        }
        // The row-id alias is stored as NULL; its value is the row id.
        if (shape_.rowIdAlias >= 0 && out.rowId &&
            out.values[static_cast<std::size_t>(shape_.rowIdAlias)].kind == GenericValue::Kind::kNull) {
            // Only rows with a row id get this; a carved candidate without one keeps NULL in the
            // alias column.
            auto& alias = out.values[static_cast<std::size_t>(shape_.rowIdAlias)];
            alias.kind = GenericValue::Kind::kInteger;
            alias.integer = *out.rowId;
        }
        // Reached only when no text column rejected the candidate.
        out_.push_back(std::move(out));
    }

private:
    // Held by reference: the shape and the output vector must outlive the sink.
    const TableShape& shape_;
    std::vector<GenericRow>& out_;
};

}  // namespace

// The live schema rows are collected first as offsets per page, then each page is read again to
// decode its cells; a page that fails to read is skipped.
std::int32_t ReadSchema(CSqliteFile& file, std::vector<SchemaEntry>& schema) {
    std::vector<std::uint8_t> page;
    std::int32_t rc = file.ReadPage(0, page);
    if (rc != kOk) return rc;
    PageCellMap cells;
    rc = file.CollectLiveCells(page, 0, cells);
    std::vector<std::uint8_t> payload;
    for (const auto& [index, offsets] : cells) {
        if (file.ReadPage(index, page) != kOk) continue;
        const auto extents = file.CellExtents(offsets);
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::size_t offset = offsets[i];
            const std::size_t extent = extents[i];
            if (extent == 0) continue;
            RowInput row;
            row.bytes = std::span<const std::uint8_t>(page).subspan(offset);
            // The payload length is read within the cell's extent; a length that overflows the
            // page has its payload gathered into `payload`, a failure skipping the cell.
            auto length = sqlite::ReadVarint(row.bytes.first(extent));
            if (length.complete && file.Overflows(length.value)) {
                if (file.AssemblePayload(page, offset, payload) != kOk) continue;
                // `payload` is reused for every cell, so the row must be decoded before the next
                // reassembly.
                row.bytes = payload;
            }
            RecordView view;
            // The schema table has five columns; nothing past them is read.
            CandidateShape shape;
            shape.intactColumns = 5;
            if (!DecodeRecord(file, row, shape, view)) continue;
            SchemaEntry e;
            e.type = TextValue(view.at(0));
            e.name = TextValue(view.at(1));
            e.tableName = TextValue(view.at(2));
            // A root page that is not an integer becomes 0.
            e.rootPage = static_cast<std::uint32_t>(IntegerValue(view.at(3)).value_or(0));
            e.sql = TextValue(view.at(4));
            schema.push_back(std::move(e));
        }
    }
    // Returns the status of collecting the cells; the entries decoded are kept either way.
    return rc;
}

std::optional<TableShape> ParseCreateTable(const std::string& sql) {
    // Keywords are searched in a lowercased copy, while columns are split from the original so
    // names keep their case.
    std::string lower = Lower(sql);
    std::size_t start = lower.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return std::nullopt;
    TableShape shape;
    if (lower.compare(start, 6, "create") != 0) return std::nullopt;
    // "virtual table" must appear before the first "(" to mark the table virtual; otherwise
    // "table" must appear somewhere.
    if (lower.find("virtual table") != std::string::npos && lower.find("virtual table") < lower.find('('))
        shape.isVirtual = true;
    else if (lower.find("table") == std::string::npos)
        return std::nullopt;
    std::vector<std::string> parts;
    std::string tail;
    if (!SplitColumnList(sql, parts, tail)) return std::nullopt;
    shape.withoutRowId = Lower(tail).find("without rowid") != std::string::npos;
    // An unquoted part starting with one of these words is a table constraint, not a column; a
    // quoted "primary" is a column.
    static const char* kConstraints[] = {"constraint", "primary", "unique", "check", "foreign"};
    // Indexes of columns typed INTEGER; a table-level PRIMARY KEY can only name columns already
    // listed before it.
    std::set<std::size_t> integerColumns;
    for (const auto& part : parts) {
        std::size_t end = 0;
        std::string name = FirstToken(part, end);
        if (name.empty()) continue;
        std::string lowerName = Lower(name);
        bool quoted = part.find_first_not_of(" \t\r\n") != std::string::npos &&
                      std::strchr("\"'`[", part[part.find_first_not_of(" \t\r\n")]) != nullptr;
        bool constraint = !quoted && std::any_of(std::begin(kConstraints), std::end(kConstraints),
                                                 [&](const char* k) { return lowerName == k; });
        if (constraint) {
            // "PRIMARY KEY (id)" naming one INTEGER column makes that column
            // the row id's alias, as the column form does.
            std::string lowerPart = Lower(part);
            std::size_t key = lowerPart.find("primary key");
            std::size_t open = lowerPart.find('(', key == std::string::npos ? 0 : key);
            std::size_t close = lowerPart.find(')', open == std::string::npos ? 0 : open);
            if (key != std::string::npos && open != std::string::npos && close != std::string::npos) {
                // "PRIMARY KEY (id)" gives inner "id"; "(a, b)" or "(id DESC)" is not single and
                // sets no alias.
                std::string inner = part.substr(open + 1, close - open - 1);
                std::size_t innerEnd = 0;
                std::string keyColumn = FirstToken(inner, innerEnd);
                bool single = inner.find(',') == std::string::npos &&
                              Lower(inner.substr(innerEnd)).find("desc") == std::string::npos;
                for (std::size_t c = 0; single && c < shape.columns.size(); ++c)
                    if (Lower(shape.columns[c]) == Lower(keyColumn) && integerColumns.count(c))
                        shape.rowIdAlias = static_cast<int>(c);
            }
            continue;
        }
        // "INTEGER PRIMARY KEY" makes the column an alias of the row id.
        std::string rest = Lower(part.substr(end));
        std::size_t typeAt = rest.find_first_not_of(" \t\r\n");
        // The type must be the word INTEGER itself: "integer" and "INTEGER(8)" match, "INT" and
        // "INTEGERS" do not.
        bool integer = typeAt != std::string::npos && rest.compare(typeAt, 7, "integer") == 0 &&
                       (typeAt + 7 == rest.size() || !std::isalnum(static_cast<unsigned char>(rest[typeAt + 7])));
        if (integer) integerColumns.insert(shape.columns.size());
        if (integer && rest.find("primary key") != std::string::npos && rest.find(" desc") == std::string::npos)
            shape.rowIdAlias = static_cast<int>(shape.columns.size());
        shape.columns.push_back(name);
    }
    // A list with only constraints or empty parts is no table.
    if (shape.columns.empty()) return std::nullopt;
    return shape;
}

std::int32_t CarveGeneric(CSqliteFile& file, const std::string& table, TableShape& shape,
                          std::vector<GenericRow>& out) {
    std::vector<SchemaEntry> schema;
    (void)ReadSchema(file, schema);
    auto entry = std::find_if(schema.begin(), schema.end(),
                              [&](const SchemaEntry& e) { return e.type == "table" && e.name == table; });
    // A missing table, like a WITHOUT ROWID or virtual one below, returns kInvalidParameter before
    // anything on `file` changes.
    if (entry == schema.end()) return kInvalidParameter;
    auto parsed = ParseCreateTable(entry->sql);
    if (!parsed || parsed->withoutRowId || parsed->isVirtual) return kInvalidParameter;
    shape = *parsed;
    // Set only around CarveTable and cleared after it, whatever it returns, so later carves of
    // this file see no generic table.
    file.genericTable = table;
    file.genericColumns = static_cast<std::int32_t>(shape.columns.size());
    GenericSink sink(shape, out);
    std::int32_t rc = CarveTable(file, table, sink);
    file.genericColumns = 0;
    file.genericTable.clear();
    return rc;
}

}  // namespace tarvell
