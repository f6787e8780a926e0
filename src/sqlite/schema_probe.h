// Asking the SQLite library which layout a database has, without changing
// it: the file is opened read-only and immutable, so no journal is rolled
// back and no lock or side file is made next to the user's data.
#pragma once

#include <cstdint>
#include <string>

namespace tarvell {

struct TableProbe {
    int openError = 0;       // SQLITE_OK, or the result code of a failed open
    bool exists = false;     // "select * from TABLE;" ran without an error
    std::int32_t columns = -1;  // columns of the last row seen; -1 when the table has no rows
};

TableProbe ProbeTable(const std::string& path, const std::string& table);

}  // namespace tarvell
