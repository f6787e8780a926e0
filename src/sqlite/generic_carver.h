// Carving any table of any SQLite file: the column count comes from the
// table's CREATE statement in the schema (read with our own page reader, so
// a damaged file still gives what it has), and every column is decoded.
// Useful on databases the fixed table members don't know, and for measuring
// the carver against public forensic test corpora.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/sqlite_file.h"

namespace tarvell {

struct SchemaEntry {
    std::string type;       // "table", "index", "view", "trigger"
    std::string name;
    std::string tableName;
    std::uint32_t rootPage = 0;  // 1-based, as stored; 0 for views and triggers
    std::string sql;
};

// The rows of the schema table, live ones only, in page order.
std::int32_t ReadSchema(CSqliteFile& file, std::vector<SchemaEntry>& schema);

struct TableShape {
    std::vector<std::string> columns;  // column names in table order
    int rowIdAlias = -1;               // the INTEGER PRIMARY KEY column, or -1
    bool withoutRowId = false;         // stored as an index b-tree; not carved
    bool isVirtual = false;
};

// Column names of a CREATE TABLE statement; nothing for other statements.
std::optional<TableShape> ParseCreateTable(const std::string& sql);

struct GenericValue {
    enum class Kind { kNull, kInteger, kReal, kText, kBlob };
    Kind kind = Kind::kNull;
    std::int64_t integer = 0;
    double real = 0;
    std::string text;  // text as UTF-8 (ill-formed bytes as U+FFFD); blobs as lowercase hex
};

struct GenericRow {
    std::int32_t deleted = 0;
    std::optional<std::int64_t> rowId;  // intact cells only
    std::vector<GenericValue> values;   // one per column of the table; missing ones are NULL
};

// Carves `table` with the column count of its CREATE statement. Returns 0,
// 87 when the schema has no such table (or it is not an ordinary rowid
// table), or the driver's error code. `shape` receives the table's columns.
std::int32_t CarveGeneric(CSqliteFile& file, const std::string& table, TableShape& shape,
                          std::vector<GenericRow>& out);

}  // namespace tarvell
