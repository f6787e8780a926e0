/*
 * Escapes backup text for HTML and for CSV fields, each call returning a new string.
 */
#include "export/escaping.h"

namespace tarvell {

std::string EscapeHtml(std::string_view text) {
    std::string out;
    // Room for an eighth more bytes covers a few entities without regrowing.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Numeric rather than "&apos;", which older HTML readers do not know.
            case '\'': out += "&#39;"; break;
            default: out.push_back(c); break;
        }
    }
    return out;
}

std::string CsvField(std::string_view text) {
    // Text with no comma, quote, CR or LF comes back unchanged; otherwise it is quoted with each
    // quote doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    out.push_back('"');
    for (char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

}  // namespace tarvell
