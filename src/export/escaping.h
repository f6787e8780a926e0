// Escaping of backup texts for the documents they are written into.
#pragma once

#include <string>
#include <string_view>

namespace tarvell {

// Text for HTML: "&", "<", ">", '"' and "'" as entities.
std::string EscapeHtml(std::string_view text);

// One CSV field as RFC 4180 writes it: quoted when it holds a comma, a
// quote, CR or LF, with quotes doubled.
std::string CsvField(std::string_view text);

}  // namespace tarvell
