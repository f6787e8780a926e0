/*
 * Writes errors, warnings, JSON and tables, and sends every piece of text through TerminalSafe
 * before it reaches a terminal. TerminalSafe first repairs the UTF-8, then escapes control bytes.
 * PrintTable measures its columns on the escaped text, so the padding matches what is actually
 * printed.
 */
#include "cli/cli_output.h"

#include <cstdio>
#include <iostream>

#include "platform/utf8.h"

namespace tarvell::cli {

void PrintError(std::string_view message) {
    std::cerr << "tarvell: " << TerminalSafe(message) << '\n';
}

void PrintWarning(std::string_view message) {
    std::cerr << "tarvell: warning: " << TerminalSafe(message) << '\n';
}

void PrintJson(const nlohmann::ordered_json& value) {
    std::cout << value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

std::string TerminalSafe(std::string_view text) {
    std::string clean = platform::SanitizeUtf8(text);
    std::string out;
    out.reserve(clean.size());
    auto escape = [&out](unsigned value) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02X", value);
        out += buf;
    };
    for (std::size_t i = 0; i < clean.size(); ++i) {
        auto c = static_cast<unsigned char>(clean[i]);
        if (c < 0x20 || c == 0x7F) {
            escape(c);
        } else if (c == 0xC2 && i + 1 < clean.size() &&
                   static_cast<unsigned char>(clean[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(clean[i + 1]) <= 0x9F) {
            // U+0080 to U+009F are encoded as C2 80 to C2 9F; both bytes become one escape of the
            // second, so C2 9B prints as \x9B.
            escape(static_cast<unsigned char>(clean[i + 1]));  // a C1 control
            ++i;
        } else {
            out.push_back(clean[i]);
        }
    }
    return out;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::vector<std::string>> safe;
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        std::vector<std::string> cells;
        for (std::size_t c = 0; c < row.size(); ++c) {
            cells.push_back(TerminalSafe(row[c]));
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], platform::Utf16Length(cells.back()));
        }
        safe.push_back(std::move(cells));
    }
    for (const auto& row : safe) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads each cell to its column width plus two blanks, so with a width of 5 the cell
            // "ab" gets 5 spaces; the last cell of a row gets none.
            if (c + 1 < row.size()) line.append(widths[c] - platform::Utf16Length(row[c]) + 2, ' ');
        }
        std::cout << line << '\n';
    }
}

}  // namespace tarvell::cli
