// Dumps of whole rows as text lines of literal values, live and deleted rows
// alike: every row of the `message` table of sms.db and of the address
// book's `ABPersonFullTextSearch_content` table. Each line is the row id
// followed by one value per column, ending "\r\n", so that every line
// describes a complete row that could be inserted beside the live ones:
// recovered rows get fresh row ids above the highest live one, and recovered
// messages a freshly made identifier and the status of a new message.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace tarvell {

struct RowWriterOptions {
    // The clock used for the status columns of recovered messages; the
    // current time when not set.
    std::optional<std::time_t> now;
};

// Appends the rows of the `message` table of `databasePath` to `outputPath`.
// Recovered rows take row ids from `startRowId` + 1 on. Returns 0, the
// database's open error, or the carving driver's error code.
std::int32_t WriteMessageRows(const std::string& databasePath, const std::string& outputPath,
                              std::uint64_t startRowId, const RowWriterOptions& options = {});

// The same for the address book's contact rows.
std::int32_t WriteContactRows(const std::string& databasePath, const std::string& outputPath,
                              std::uint64_t startRowId);

// The current local time in reference seconds (since 2001-01-01), obtained
// the way the dumps have always done it: the local calendar time with 31
// taken from its year, converted back as local time.
std::int64_t ReferenceSecondsNow(std::time_t now);

}  // namespace tarvell
