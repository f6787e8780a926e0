/*
 * Opens a database through the SQLite library as an immutable, read-only URI and runs a full
 * select on one table to learn whether it exists and how many columns its rows have.
 */
#include "sqlite/schema_probe.h"

#include <sqlite3.h>

namespace tarvell {
namespace {

std::string FileUri(const std::string& path) {
    // Percent-encode what a URI path may not hold as it is.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch);
        // Space, control bytes, bytes from 0x7F up and the URI's special characters are
        // percent-encoded byte by byte: "/a b.db" becomes "file:/a%20b.db?immutable=1".
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7F) {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0x0F];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?immutable=1";
}

int CountColumns(void* probe, int columns, char**, char**) {
    // Called once per result row, so the count is overwritten each time; returning 0 lets the
    // query go on.
    static_cast<TableProbe*>(probe)->columns = columns;
    return 0;
}

}  // namespace

TableProbe ProbeTable(const std::string& path, const std::string& table) {
    TableProbe probe;
    sqlite3* db = nullptr;
    probe.openError = sqlite3_open_v2(FileUri(path).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    if (probe.openError != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed either
        // way.
        sqlite3_close(db);
        return probe;
    }
    char* error = nullptr;
    std::string sql = "select * from " + table + ";";
    sqlite3_exec(db, sql.c_str(), CountColumns, &probe, &error);
    // sqlite3_exec fills the error message only on failure.
    probe.exists = error == nullptr;
    sqlite3_free(error);
    sqlite3_close(db);
    return probe;
}

}  // namespace tarvell
