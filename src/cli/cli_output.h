// Output helpers shared by the subcommands: errors on stderr, JSON that is
// valid whatever bytes a backup holds, and text that cannot drive a terminal.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvell::cli {

// Prints "tarvell: <message>" on stderr.
void PrintError(std::string_view message);
// Prints "tarvell: warning: <message>" on stderr.
void PrintWarning(std::string_view message);

// Writes `value` to stdout, indented, with a final newline. Ill-formed UTF-8
// from a backup (file names, device names) becomes U+FFFD instead of failing.
void PrintJson(const nlohmann::ordered_json& value);

// `text` made safe to print on a terminal: ill-formed UTF-8 becomes U+FFFD
// and control characters (C0, DEL, C1) are shown as \xNN, so a hostile name
// in a backup cannot move the cursor or rewrite the screen.
std::string TerminalSafe(std::string_view text);

// Prints rows as left-aligned columns separated by two blanks; the first row
// is the header. Cells are made terminal-safe.
void PrintTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace tarvell::cli
