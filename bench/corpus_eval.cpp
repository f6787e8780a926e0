// The generic carver against a public SQLite forensic corpus with answer
// keys (one .db, .sql and .xml per case, grouped in category folders such as
// 0C "deleted records"). Every table of each database's schema is carved with
// CarveGeneric and the rows are compared with the key.
//
//   corpus_eval CORPUS_DIR
//
// Matching rule. A carved row and a key record are compared column by column
// in table order. Values are equal when both are NULL; when both are numbers
// of equal value (the key writes numbers as decimal text; an integer stored
// for a REAL column counts, and reals agree to 1e-9 relative); or when both
// are text with the same bytes.
//  - live:    a live carved row (deleted 0) finds a live key record when every
//             column is equal;
//  - full:    a deleted carved row (deleted 1) recovers a deleted key record
//             when every column is equal;
//  - partial: every non-NULL value of the carved row equals the key record's
//             value in that column, and the carved row has at least two
//             non-NULL values and at least half of the record's non-NULL
//             values (a row whose first bytes were overwritten keeps the rest).
// A deleted carved row is compared first with the deleted records of its own
// table, then with the records of dropped tables of the same column count
// (their pages are carved as the live table's free pages), then with the live
// records (a stale copy of a live row: no recovery, but no invention either).
// What matches nothing is a false positive. A key record is counted once;
// further rows matching it are duplicates.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "file_layout.h"
#include "sqlite/generic_carver.h"
#include "sqlite/sqlite_file.h"

namespace fs = std::filesystem;
namespace tb = tarvell::bench;

namespace {

// ---- the answer key ----------------------------------------------------------

struct KeyRecord {
    // Set from the row's deleted attribute. EvaluateDb also treats every record of a dropped table
    // as deleted, whatever this says.
    bool deleted = false;
    std::vector<std::optional<std::string>> values;  // by column position
};

struct KeyTable {
    std::string type;
    std::string name;
    bool dropped = false;
    // Column names in table order. They are filled from the column definitions, or from the first
    // row when the key has none.
    std::vector<std::string> columns;
    std::vector<std::string> columnTypes;  // INTEGER, REAL, TEXT as the key gives them
    std::vector<KeyRecord> records;
};

// Replaces XML entity references in key text: the five named ones and decimal or hexadecimal
// character references. Anything else, including an '&' with no later ';', is copied as it stands.
// For example, "&#233;" yields code point 233 and "&#x41;" yields code point 65, and each is
// passed to AppendUtf8.
std::string Unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        const std::size_t semi = s.find(';', i);
        // Without a closing semicolon only the '&' is copied, and the loop carries on with the
        // next byte.
        if (semi == std::string_view::npos) {
            out.push_back(s[i]);
            continue;
        }
        const std::string_view e = s.substr(i + 1, semi - i - 1);
        std::uint32_t c = 0;
        if (e == "lt") c = '<';
        else if (e == "gt") c = '>';
        else if (e == "amp") c = '&';
        else if (e == "quot") c = '"';
        else if (e == "apos") c = '\'';
        else if (!e.empty() && e[0] == '#')
            c = static_cast<std::uint32_t>(std::strtoul(std::string(e.substr(e.size() > 1 && e[1] == 'x' ? 2 : 1)).c_str(),
                                                        nullptr, e.size() > 1 && e[1] == 'x' ? 16 : 10));
        else {
            // An unknown entity name keeps its '&', and the bytes after it go through unchanged on
            // later iterations.
            out.push_back(s[i]);
            continue;
        }
        tarvell::platform::AppendUtf8(static_cast<char32_t>(c), out);
        // Jumps to the semicolon, and the loop's increment then moves past it.
        i = semi;
    }
    return out;
}

// A forgiving reader of the key files: some of them are not well-formed (an
// unclosed element, control characters in a name), so tags are matched by
// name on a stack and a stray closing tag only pops what it closes.
std::vector<KeyTable> ReadKey(const std::string& path) {
    // A missing or unreadable key file reads as empty and yields no tables.
    std::ifstream in(path, std::ios::binary);
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<KeyTable> tables;
    std::vector<std::string> stack;
    std::string text;
    std::string columnName;
    std::optional<std::string> columnContent;
    std::vector<std::pair<std::string, std::optional<std::string>>> row;
    bool rowDeleted = false;
    // parent(0) is the innermost open element, parent(1) the one enclosing it, and so on. Beyond
    // the stack's depth it gives an empty name.
    auto parent = [&](std::size_t up) -> std::string {
        return stack.size() > up ? stack[stack.size() - 1 - up] : std::string();
    };
    for (std::size_t i = 0; i < xml.size();) {
        if (xml[i] != '<') {
            const std::size_t lt = xml.find('<', i);
            // Character data collects in text until the next tag. Since text is cleared at every
            // start and end tag, an element's value is only the text after the last tag inside it.
            text += xml.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
            i = lt == std::string::npos ? xml.size() : lt;
            continue;
        }
        const std::size_t gt = xml.find('>', i);
        // An unterminated '<' ends the parse with whatever was read so far.
        if (gt == std::string::npos) break;
        std::string tag = xml.substr(i + 1, gt - i - 1);
        i = gt + 1;
        // Declarations, processing instructions and comments are skipped without touching the
        // stack.
        if (tag.empty() || tag[0] == '?' || tag[0] == '!') continue;
        const bool closing = tag[0] == '/';
        // tag is non-empty here, so back() is valid. "<x/>" counts as self-closing and "</x>" as
        // closing.
        const bool selfClosing = tag.back() == '/';
        if (closing) tag.erase(0, 1);
        if (selfClosing) tag.pop_back();
        const std::size_t space = tag.find_first_of(" \t\r\n");
        const std::string name = tag.substr(0, space);
        const std::string attrs = space == std::string::npos ? std::string() : tag.substr(space);
        if (!closing) {
            // Each element opens a new KeyTable, and everything after it goes to tables.back()
            // until the next element.
            if (name == "element") tables.emplace_back();
            if (name == "row") {
                row.clear();
                // The flag is taken from the literal attribute text, so only deleted="1" written
                // with double quotes counts.
                rowDeleted = attrs.find("deleted=\"1\"") != std::string::npos;
            }
            if (name == "column") {
                columnName.clear();
                columnContent.reset();
            }
            if (selfClosing) {
                // An empty self-closing content element is an empty string, unlike the word NULL
                // handled below.
                if (name == "content") columnContent = std::string();
                continue;
            }
            // Self-closing tags are never pushed, so they never need a closing match.
            stack.push_back(name);
            text.clear();
            continue;
        }
        // The nearest open element of that name is closed along with any unclosed ones inside it.
        // A closing tag with no open match is ignored.
        auto it = std::find(stack.rbegin(), stack.rend(), name);
        if (it == stack.rend()) continue;
        stack.erase(std::next(it).base(), stack.end());
        const std::string value = Unescape(text);
        text.clear();
        // Values met before the first element have no table to go into.
        if (tables.empty()) continue;
        KeyTable& t = tables.back();
        // After the erase the stack tops at the closed element's parent, so p0 is its parent and
        // p1 its grandparent.
        const std::string p0 = parent(0), p1 = parent(1), p2 = parent(2);
        if (p0 == "meta" && p1 == "element") {
            if (name == "type") t.type = value;
            if (name == "name") t.name = value;
            // A dropped table is one the key lists as deleted from the schema, and all of its
            // records count as deleted.
            if (name == "deleted") t.dropped = value == "True";
        } else if (name == "name" && p0 == "meta" && p1 == "columnDefinition") {
            t.columns.push_back(value);
        } else if (name == "columnTypeName" && p0 == "columnDefinition") {
            t.columnTypes.push_back(value);
        } else if (name == "name" && p0 == "column") {
            columnName = value;
        } else if (name == "content" && p0 == "column") {
            // The keys write a NULL value as the word NULL.
            if (value == "NULL") columnContent.reset();
            else columnContent = value;
        } else if (name == "column" && p0 == "row") {
            // Each closed column adds a (name, content) pair. A column with no content element
            // keeps the NULL set when it opened.
            row.emplace_back(columnName, columnContent);
        } else if (name == "row" && p0 == "entries") {
            KeyRecord r;
            r.deleted = rowDeleted;
            // Without column definitions, the first row's column names fix the table's column
            // order.
            if (t.columns.empty())
                for (const auto& [n, v] : row) t.columns.push_back(n);
            r.values.assign(t.columns.size(), std::nullopt);
            for (std::size_t c = 0; c < row.size(); ++c) {
                auto pos = std::find(t.columns.begin(), t.columns.end(), row[c].first);
                // A value is placed by column name. An unknown name falls back to its position in
                // the row.
                const std::size_t at = pos != t.columns.end() ? static_cast<std::size_t>(pos - t.columns.begin()) : c;
                // Values beyond the column count are dropped, and columns absent from the row stay
                // NULL.
                if (at < r.values.size()) r.values[at] = row[c].second;
            }
            t.records.push_back(std::move(r));
        }
        (void)p2;
    }
    return tables;
}

// ---- comparing ---------------------------------------------------------------

bool ParseNumber(const std::string& s, double& d, bool& integral, std::int64_t& i) {
    // Reads key text as a number. A whole decimal that fits in 64 bits sets integral and i.
    // Otherwise the whole string must parse as a double; for example, "1e3" gives 1000 with
    // integral false. Empty text is never a number.
    if (s.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s.c_str(), &end, 10);
    // errno catches out-of-range digits, such as twenty nines, which then fall through to strtod.
    if (errno == 0 && end && *end == '\0') {
        integral = true;
        i = v;
        d = static_cast<double>(v);
        return true;
    }
    end = nullptr;
    d = std::strtod(s.c_str(), &end);
    integral = false;
    return end && *end == '\0';
}

// Compares one carved value with the key's text. NULL equals only NULL, text and blob compare
// bytes with the key string, and numbers compare by value.
bool Equal(const tarvell::GenericValue& v, const std::optional<std::string>& key) {
    using K = tarvell::GenericValue::Kind;
    if (v.kind == K::kNull) return !key.has_value();
    if (!key) return false;
    if (v.kind == K::kText) return v.text == *key;
    if (v.kind == K::kBlob) return v.text == *key;
    double d = 0;
    bool integral = false;
    std::int64_t i = 0;
    if (!ParseNumber(*key, d, integral, i)) return false;
    // An integer compared with "3.0" is tested as 3 == 3.0 and counts as equal. Against "3" the
    // two 64-bit values are compared exactly.
    if (v.kind == K::kInteger) return integral ? v.integer == i : static_cast<double>(v.integer) == d;
    // Reals agree within 1e-9 of the key's magnitude, but never less than 1e-9 absolute. For
    // example, key 2000 allows 2e-6 and key 0.5 allows 1e-9.
    return std::fabs(v.real - d) <= 1e-9 * std::max(1.0, std::fabs(d));
}

// The order matters: consider and the status checks compare Match values with < and >, so kFull
// ranks above kPartial, which ranks above kNone.
enum class Match { kNone, kPartial, kFull };

// Full when every column is equal. A carved NULL that differs is tolerated as lost, but any other
// difference rejects the record. Example: key (1, "a", NULL, "x") against carved (NULL, "a", NULL,
// "x") gives present 2 and keyPresent 3; 2 >= 2 and 4 >= 3, so the result is partial.
Match Compare(const tarvell::GenericRow& row, const KeyRecord& rec) {
    // Different column counts never match, so a row is only compared with records of the same
    // width.
    if (row.values.size() != rec.values.size()) return Match::kNone;
    bool all = true;
    std::size_t present = 0, keyPresent = 0;
    for (std::size_t c = 0; c < rec.values.size(); ++c) {
        const bool carvedNull = row.values[c].kind == tarvell::GenericValue::Kind::kNull;
        if (rec.values[c]) ++keyPresent;
        if (Equal(row.values[c], rec.values[c])) {
            if (!carvedNull) ++present;
            continue;
        }
        all = false;
        // A non-NULL carved value that disagrees is invented data rather than loss, so it rules
        // the record out at once.
        if (!carvedNull) return Match::kNone;
    }
    if (all) return Match::kFull;
    return present >= 2 && 2 * present >= keyPresent ? Match::kPartial : Match::kNone;
}

// ---- scoring -----------------------------------------------------------------

struct Score {
    // dbs counts databases evaluated, keyTables counts key entries of type table, and carvedTables
    // counts schema tables CarveGeneric ran on. notCarvable and errors count refusals and
    // failures.
    std::size_t dbs = 0, keyTables = 0, carvedTables = 0, notCarvable = 0, errors = 0;
    // These count live records expected, live records fully matched, and live carved rows that
    // matched none.
    std::size_t liveExpected = 0, liveFound = 0, liveUnmatched = 0;
    // deletedExpected includes every record of dropped tables. full and partial count deleted
    // records by their best match, and crossTable counts those first matched while carving another
    // table.
    std::size_t deletedExpected = 0, full = 0, partial = 0, crossTable = 0;
    std::size_t staleLive = 0, duplicates = 0, falsePositives = 0;
    // Sums every counter, so per-database scores fold into category and overall totals.
    void Add(const Score& o) {
        dbs += o.dbs, keyTables += o.keyTables, carvedTables += o.carvedTables, notCarvable += o.notCarvable;
        errors += o.errors, liveExpected += o.liveExpected, liveFound += o.liveFound;
        liveUnmatched += o.liveUnmatched, deletedExpected += o.deletedExpected, full += o.full;
        partial += o.partial, crossTable += o.crossTable, staleLive += o.staleLive;
        duplicates += o.duplicates, falsePositives += o.falsePositives;
    }
};

struct Miss {
    std::string db;
    KeyTable table;  // the record's table, its records left out
    KeyRecord record;
    // The best match any carved row reached for this record, or kNone when none came close.
    Match best = Match::kNone;
};

// Formats a record for the report. A value longer than 24 bytes shows its first 20 bytes and its
// length; for example, a 30-byte value becomes 20 bytes plus "...(30 B)".
std::string RecordText(const KeyRecord& r) {
    std::string s = "(";
    for (std::size_t c = 0; c < r.values.size(); ++c) {
        if (c) s += ", ";
        const std::string v = r.values[c] ? *r.values[c] : "NULL";
        s += v.size() > 24 ? v.substr(0, 20) + "...(" + std::to_string(v.size()) + " B)" : v;
    }
    return s + ")";
}

// Scores one database against its key. Live carved rows claim live key records one to one. Deleted
// rows search deleted records, then dropped tables, then live records, and status keeps each key
// record's best match so duplicates and upgrades can be told apart. misses receives every deleted
// record not fully recovered, and notes collects short remarks.
Score EvaluateDb(const fs::path& db, std::vector<Miss>& misses, std::string& notes) {
    Score s;
    s.dbs = 1;
    fs::path keyPath = db;
    // The key sits beside the database with the same stem and an .xml extension.
    keyPath.replace_extension(".xml");
    const std::vector<KeyTable> key = ReadKey(keyPath.string());

    tarvell::CSqliteFile file;
    if (file.Open(db.string()) != 0) {
        ++s.errors;
        notes += " cannot open;";
        return s;
    }
    std::vector<tarvell::SchemaEntry> schema;
    (void)tarvell::ReadSchema(file, schema);
    std::vector<std::string> carvable;
    for (const auto& e : schema)
        if (e.type == "table" && e.name.rfind("sqlite_", 0) != 0) carvable.push_back(e.name);

    // status of each key record: best match so far
    std::vector<std::vector<Match>> status(key.size());
    for (std::size_t t = 0; t < key.size(); ++t) {
        status[t].assign(key[t].records.size(), Match::kNone);
        // Entries of other types keep their status slots so indices line up with key, but they add
        // nothing to the expected counts.
        if (key[t].type != "table") continue;
        ++s.keyTables;
        for (const auto& r : key[t].records) {
            if (r.deleted || key[t].dropped) ++s.deletedExpected;
            else ++s.liveExpected;
        }
    }
    // Finds the live key table for a schema name: first by exact match, then ignoring surrounding
    // whitespace. Dropped tables are never returned, and -1 means none fits.
    auto findKey = [&](const std::string& name) -> std::ptrdiff_t {
        for (std::size_t t = 0; t < key.size(); ++t)
            if (key[t].type == "table" && key[t].name == name && !key[t].dropped) return static_cast<std::ptrdiff_t>(t);
        auto trim = [](std::string x) {
            x.erase(0, x.find_first_not_of(" \t\r\n\v\f"));
            x.erase(x.find_last_not_of(" \t\r\n\v\f") + 1);
            return x;
        };
        for (std::size_t t = 0; t < key.size(); ++t)
            if (key[t].type == "table" && !key[t].dropped && trim(key[t].name) == trim(name)) return static_cast<std::ptrdiff_t>(t);
        return -1;
    };

    std::vector<std::vector<bool>> liveHit(key.size());
    for (std::size_t t = 0; t < key.size(); ++t) liveHit[t].assign(key[t].records.size(), false);

    for (const std::string& name : carvable) {
        std::ptrdiff_t kt = findKey(name);
        // Only when the schema and the key each have exactly one live table are the two paired
        // despite differing names.
        if (kt < 0 && carvable.size() == 1) {
            // One table on each side whose names the key spelled differently.
            std::vector<std::size_t> live;
            for (std::size_t t = 0; t < key.size(); ++t)
                if (key[t].type == "table" && !key[t].dropped) live.push_back(t);
            if (live.size() == 1) kt = static_cast<std::ptrdiff_t>(live[0]);
        }
        tarvell::TableShape shape;
        std::vector<tarvell::GenericRow> rows;
        const std::int32_t rc = tarvell::CarveGeneric(file, name, shape, rows);
        // This return code is counted under n/c and the table is skipped. Other nonzero codes
        // below count as errors, but the rows returned are still scored.
        if (rc == 87) {
            ++s.notCarvable;
            notes += " '" + name + "' not carvable;";
            continue;
        }
        if (rc != 0) {
            ++s.errors;
            notes += " '" + name + "' rc " + std::to_string(rc) + ";";
        }
        // Counted even when the key has no such table.
        ++s.carvedTables;
        if (kt < 0) {
            notes += " '" + name + "' not in key;";
            continue;
        }
        const auto t = static_cast<std::size_t>(kt);
        if (rows.empty() && !key[t].records.empty()) notes += " '" + name + "' gave no rows;";
        // Setting CORPUS_EVAL_DUMP to a database's file name prints every carved row of that
        // database, each value as its kind code and its value.
        if (std::getenv("CORPUS_EVAL_DUMP") && db.filename().string() == std::getenv("CORPUS_EVAL_DUMP")) {
            for (const auto& row : rows) {
                std::printf("  %s row%s:", row.deleted ? "deleted" : "live", row.rowId ? "" : " (no rowid)");
                for (const auto& v : row.values)
                    std::printf(" [%d %s]", static_cast<int>(v.kind),
                                v.kind == tarvell::GenericValue::Kind::kInteger ? std::to_string(v.integer).c_str()
                                : v.kind == tarvell::GenericValue::Kind::kReal  ? std::to_string(v.real).c_str()
                                                                                 : v.text.c_str());
                std::printf("\n");
            }
        }
        for (const auto& row : rows) {
            // A live row is matched only against live records not yet claimed, and only a full
            // match claims one. A second identical live row is therefore counted as unmatched.
            if (row.deleted == 0) {
                bool hit = false;
                for (std::size_t r = 0; r < key[t].records.size() && !hit; ++r) {
                    if (key[t].records[r].deleted || liveHit[t][r]) continue;
                    if (Compare(row, key[t].records[r]) == Match::kFull) liveHit[t][r] = hit = true;
                }
                if (!hit) ++s.liveUnmatched;
                continue;
            }
            // Deleted row: own table's deleted records, then dropped tables',
            // then live records.
            struct Best {
                Match m = Match::kNone;
                std::size_t table = 0, record = 0;
            } best;
            // Scans the records of table tt that are deleted, or live when wantDeleted is false,
            // and keeps the best match in best.
            auto consider = [&](std::size_t tt, bool wantDeleted) {
                for (std::size_t r = 0; r < key[tt].records.size(); ++r) {
                    const bool isDeleted = key[tt].records[r].deleted || key[tt].dropped;
                    if (isDeleted != wantDeleted) continue;
                    const Match m = Compare(row, key[tt].records[r]);
                    // Prefer a record not yet recovered among equal matches.
                    if (m > best.m || (m == best.m && m != Match::kNone && status[tt][r] < m &&
                                       status[best.table][best.record] >= m)) {
                        // Among equal matches, best only switches when the current one is already
                        // recovered at that level and this one is not. Two carved copies of
                        // identical deleted records therefore spread over both records instead of
                        // both landing on the first.
                        best = Best{m, tt, r};
                    }
                }
            };
            // The row's own table is tried first. Dropped tables are tried only when that gave
            // less than a full match, and only those whose first record has the row's column
            // count.
            consider(t, true);
            if (best.m != Match::kFull)
                for (std::size_t tt = 0; tt < key.size(); ++tt)
                    if (key[tt].dropped && key[tt].records.size() && key[tt].records[0].values.size() == row.values.size())
                        consider(tt, true);
            if (best.m != Match::kNone) {
                Match& st = status[best.table][best.record];
                // A record already matched at least this well gains nothing, so the row counts as
                // a duplicate.
                if (st >= best.m) ++s.duplicates;
                else {
                    // Cross-table is counted only on the record's first match, so a later upgrade
                    // from partial to full is not counted again.
                    if (best.table != t && st == Match::kNone) ++s.crossTable;
                    st = best.m;
                }
                continue;
            }
            // best is still kNone here, so live records decide between a stale copy and a false
            // positive.
            consider(t, false);
            if (best.m != Match::kNone) ++s.staleLive;
            else ++s.falsePositives;
        }
    }
    // Final tally from status and liveHit. Each deleted record counts once, by its best match, and
    // every deleted record short of full, unmatched ones included, becomes a miss.
    for (std::size_t t = 0; t < key.size(); ++t) {
        for (std::size_t r = 0; r < key[t].records.size(); ++r) {
            const KeyRecord& rec = key[t].records[r];
            if (rec.deleted || key[t].dropped) {
                if (status[t][r] == Match::kFull) ++s.full;
                else if (status[t][r] == Match::kPartial) ++s.partial;
                if (status[t][r] != Match::kFull) {
                    Miss miss{db.filename().string(), key[t], rec, status[t][r]};
                    // The miss keeps the table's columns and types for Explain, but not its
                    // records.
                    miss.table.records.clear();
                    misses.push_back(std::move(miss));
                }
            } else if (liveHit[t][r]) {
                ++s.liveFound;
            }
        }
    }
    return s;
}

// ---- where a missed record is -------------------------------------------------

std::string EncodeText(const std::string& utf8, std::uint8_t encoding) {
    // Converts UTF-8 to the database's text encoding as numbered in the SQLite header. Encoding 1
    // returns the text unchanged, 2 writes UTF-16 low byte first, and any other value writes it
    // high byte first.
    if (encoding == 1) return utf8;
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::uint32_t c = b;
        std::size_t n = 1;
        // The lead byte gives the sequence length and its payload bits. For example, "é" as C3 A9
        // starts with c = 3 and n = 2, and becomes (3 << 6) | 0x29 = 0xE9.
        if (b >= 0xF0) c = b & 0x07u, n = 4;
        else if (b >= 0xE0) c = b & 0x0Fu, n = 3;
        else if (b >= 0xC0) c = b & 0x1Fu, n = 2;
        // Continuation bytes past the end of the string are not read.
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += n;
        auto unit = [&](std::uint32_t u) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            if (encoding == 2) out += std::string{lo, hi};
            else out += std::string{hi, lo};
        };
        // Code points above U+FFFF become a surrogate pair. For U+1F600, subtracting 0x10000
        // leaves 0xF600, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

// Turns a key record into typed values using the key's column types, so their encoded bytes can be
// searched for in the file. A column whose type the key does not give is treated as TEXT.
std::vector<tb::Value> KeyValues(const KeyTable& t, const KeyRecord& r, std::uint8_t encoding) {
    std::vector<tb::Value> values;
    for (std::size_t c = 0; c < r.values.size(); ++c) {
        tb::Value v;
        const std::string type = c < t.columnTypes.size() ? t.columnTypes[c] : "TEXT";
        if (r.values[c]) {
            double d = 0;
            bool integral = false;
            std::int64_t i = 0;
            const bool number = ParseNumber(*r.values[c], d, integral, i);
            // An INTEGER column takes a whole-number key value as an integer. A value such as
            // "2.5" in one stays text.
            if (type == "INTEGER" && number && integral) {
                v.kind = tb::Value::Kind::kInteger;
                v.integer = i;
            } else if (type == "REAL" && number) {
                // SQLite stores a whole REAL value as an integer.
                if (d == std::floor(d) && std::fabs(d) < 9e15) {
                    v.kind = tb::Value::Kind::kInteger;
                    v.integer = static_cast<std::int64_t>(d);
                } else {
                    v.kind = tb::Value::Kind::kReal;
                    v.real = d;
                }
            } else {
                // Non-numeric values, and numbers in TEXT or untyped columns, are stored as text
                // in the file's encoding.
                v.kind = tb::Value::Kind::kText;
                v.bytes = EncodeText(*r.values[c], encoding);
            }
        }
        // A NULL key value is pushed as a default-constructed Value.
        values.push_back(std::move(v));
    }
    return values;
}

// Reports where a missed record's bytes lie in the database file. It rebuilds the record in the
// file's text encoding, searches the raw file for its body, and names the page and area holding
// it. If the body is not found, it says how many of the record's values survive separately.
std::string Explain(const fs::path& dbPath, const Miss& miss) {
    tb::FileLayout layout;
    // Load reports failure as a non-empty message.
    if (!layout.Load(dbPath.string()).empty()) return "cannot map the file";
    const std::vector<tb::Value> values = KeyValues(miss.table, miss.record, layout.textEncoding());
    const std::vector<std::uint8_t> record = tb::EncodeRecord(values);
    const std::vector<std::uint8_t> body = tb::EncodeBody(values);
    // The record is its header followed by its body, so the difference between the two sizes is
    // the header length.
    const std::size_t header = record.size() - body.size();
    const auto& bytes = layout.bytes();
    // A body longer than a page is split by overflow pages: its first bytes stand for it.
    const std::size_t want = std::min<std::size_t>(body.size(), layout.usableSize() / 2);
    // Only the first occurrence in the file is reported.
    auto it = std::search(bytes.begin(), bytes.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(want));
    std::ostringstream s;
    if (it == bytes.end()) {
        // Which values survive on their own?
        std::size_t found = 0, total = 0;
        for (const tb::Value& v : values) {
            if (v.kind == tb::Value::Kind::kNull) continue;
            std::vector<std::uint8_t> one = tb::EncodeBody({v});
            // Encodings under three bytes are skipped, since such short byte strings could occur
            // anywhere by chance.
            if (one.size() < 3) continue;
            ++total;
            if (std::search(bytes.begin(), bytes.end(), one.begin(), one.end()) != bytes.end()) ++found;
        }
        // For example, "2 of 3 longer values still found apart" means values exist in the file,
        // but not as one contiguous body.
        s << "body not intact anywhere (" << found << " of " << total << " longer values still found apart: overwritten)";
        return s.str();
    }
    const std::uint64_t bodyAt = static_cast<std::uint64_t>(it - bytes.begin());
    // Locates the start of the record header, taken to sit just before the body. A body closer to
    // the file start than the header length is located as it is.
    const tb::Location loc = layout.Locate(bodyAt >= header ? bodyAt - header : bodyAt);
    // Pages are printed one-based, followed by the body's offset within its page.
    s << "body intact at page " << loc.page + 1 << " +" << (bodyAt % layout.pageSize()) << ", "
      << tb::AreaName(loc.area);
    if (loc.area == tb::Area::kOtherPage) s << " (" << tb::RoleName(loc.role) << ")";
    if (loc.area == tb::Area::kFreeblock) {
        // The cell's payload-length and row-id varints take 2-6 bytes before
        // the record header; a header further in than that sits in a freeblock
        // that absorbed a neighbour.
        const bool atStart = loc.offset - loc.freeblock.start <= 6;
        s << (atStart ? " at its start" : " further inside, merged") << " (freeblock +" << loc.freeblock.start
          << " size " << loc.freeblock.length << ", record header at +" << loc.offset << ")";
    }
    // The header plus four bytes before it, room for cell varints, are shown next to the expected
    // header so a damaged header can be compared by eye.
    if (bodyAt >= header + 4) {
        s << "; bytes before body: " << tb::Hex(&bytes[bodyAt - header - 4], header + 4) << " vs header "
          << tb::Hex(record.data(), header);
    }
    return s.str();
}

// Prints one score line in the header's column order, with carved/tables and found/exp printed as
// pairs.
void PrintScore(const char* label, const Score& s) {
    std::printf("%-6s %4zu %6zu/%-6zu %5zu %6zu/%-6zu %6zu %7zu %9zu %5zu %6zu %6zu %5zu %5zu\n", label, s.dbs,
                s.carvedTables, s.keyTables, s.notCarvable, s.liveFound, s.liveExpected, s.liveUnmatched,
                s.deletedExpected, s.full, s.partial, s.crossTable, s.staleLive, s.duplicates, s.falsePositives);
}

}  // namespace

// Walks one level of category folders and evaluates every .db that has an .xml key. It prints
// totals by category, a row per database, a comparison with published figures, notes, and located
// misses.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corpus_eval CORPUS_DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::map<std::string, std::vector<fs::path>> categories;
    // Only directories directly under the root are categories; files at the root and deeper
    // folders are not scanned.
    for (const auto& dir : fs::directory_iterator(root)) {
        if (!dir.is_directory()) continue;
        for (const auto& f : fs::directory_iterator(dir.path())) {
            fs::path key = f.path();
            key.replace_extension(".xml");
            // A database without a same-named .xml beside it is skipped.
            if (f.path().extension() == ".db" && fs::exists(key)) categories[dir.path().filename().string()].push_back(f.path());
        }
    }
    if (categories.empty()) {
        std::fprintf(stderr, "corpus_eval: no .db with an .xml key under %s\n", root.c_str());
        return 1;
    }

    std::map<std::string, Score> byCategory;
    std::map<std::string, std::vector<std::pair<std::string, Score>>> byDb;
    std::vector<std::pair<fs::path, Miss>> misses;
    std::vector<std::string> notes;
    for (auto& [category, dbs] : categories) {
        // Sorting gives a stable per-database order, and the map orders the categories.
        std::sort(dbs.begin(), dbs.end());
        for (const fs::path& db : dbs) {
            std::vector<Miss> m;
            std::string note;
            const Score s = EvaluateDb(db, m, note);
            byCategory[category].Add(s);
            byDb[category].emplace_back(db.filename().string(), s);
            if (!note.empty()) notes.push_back(db.filename().string() + ":" + note);
            // Each miss is paired with its database path, so Explain can reopen the file and the
            // category can be read from the parent folder.
            for (const Miss& x : m) misses.emplace_back(db, x);
        }
    }

    const char* header =
        "cat     dbs carved/tables  n/c   live found/exp unmatch deleted  rec.full partial cross  stale   dup    FP\n";
    std::printf("\n== CarveGeneric on %s\n", root.c_str());
    std::printf("(carved/tables: tables carved / tables in the key; n/c: virtual or WITHOUT ROWID tables, not carved;\n"
                " unmatch: live rows matching no live record; rec.full/partial: deleted records recovered;\n"
                " cross: of those, found while carving another table; stale: deleted rows equal to live records;\n"
                " dup: further copies of a recovered record; FP: deleted rows matching no record)\n\n");
    std::printf("%s", header);
    Score total;
    for (const auto& [category, s] : byCategory) {
        PrintScore(category.c_str(), s);
        total.Add(s);
    }
    PrintScore("total", total);

    std::printf("\n== by database\n%s", header);
    for (const auto& [category, list] : byDb) {
        // A database is labelled by its file name up to the first dot.
        for (const auto& [name, s] : list) PrintScore(name.substr(0, name.find('.')).c_str(), s);
    }

    std::printf("\n== deleted records recovered (full match) against published best open tools\n");
    // Reference full-recovery figures for three categories, printed beside this run's counts.
    const std::map<std::string, std::string> published = {{"0C", "71/101"}, {"0D", "18/45"}, {"0E", "4/12"}};
    for (const auto& [category, ref] : published) {
        // operator[] inserts an empty Score for a category not present, so that category prints as
        // zero.
        const Score& s = byCategory[category];
        std::printf("  %s  %3zu/%zu full, %zu partial (published best: %s)\n", category.c_str(), s.full,
                    s.deletedExpected, s.partial, ref.c_str());
    }

    std::printf("\n== notes\n");
    for (const auto& n : notes) std::printf("  %s\n", n.c_str());

    std::printf("\n== some misses in 0C, 0D, 0E and where their bytes are\n");
    std::map<std::string, int> shown;
    for (const auto& [db, miss] : misses) {
        const std::string category = db.parent_path().filename().string();
        if (category != "0C" && category != "0D" && category != "0E") continue;
        // Only the first four misses of each category are printed in detail.
        if (shown[category]++ >= 4) continue;
        std::printf("  %s %s %s%s\n      %s\n", miss.db.c_str(), miss.table.name.c_str(), RecordText(miss.record).c_str(),
                    miss.best == Match::kPartial ? " [partial only]" : "", Explain(db, miss).c_str());
    }
    // Every miss of the three categories, summarised by the kind of space.
    std::map<std::string, std::size_t> kinds;
    for (const auto& [db, miss] : misses) {
        const std::string category = db.parent_path().filename().string();
        if (category != "0C" && category != "0D" && category != "0E") continue;
        // Every miss is explained again here, and Explain reloads its database on each call.
        std::string e = Explain(db, miss);
        // The kind is the area text after the first ", ", or the overwritten label when no body
        // was found.
        std::string kind = e.rfind("body not intact", 0) == 0 ? "overwritten (body not intact)" : e.substr(e.find(", ") + 2);
        // Cut at the first '(' or ';' so that freeblock sizes and hex bytes do not split one kind
        // into many.
        kind = kind.substr(0, kind.find_first_of("(;"));
        // Freeblock misses are split further by whether the header sat at the freeblock's start or
        // deeper inside it.
        if (e.find("freeblock of a live leaf further inside") != std::string::npos) kind = "freeblock of a live leaf, further inside (merged)";
        else if (e.find("freeblock of a live leaf at its start") != std::string::npos) kind = "freeblock of a live leaf, at its start";
        // Keys start with the category, so the map prints them grouped by category.
        ++kinds[category + "  " + kind];
    }
    std::printf("\n== all misses in 0C, 0D, 0E (not fully recovered) by where the record body is\n");
    for (const auto& [k, n] : kinds) std::printf("  %-60s %4zu\n", k.c_str(), n);
    return 0;
}
