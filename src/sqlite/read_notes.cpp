#include <deque>
#include <unordered_map>

#include "platform/status_codes.h"
#include "sqlite/carve_members.h"
#include "sqlite/readers.h"

namespace tarvell {
namespace {

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start).append(to);
        start = at + from.size();
    }
    if (start == 0) return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

// Notes are stored as HTML. One pass per entity in this order, so "&amp;lt;"
// becomes the text "&lt;", as the writer meant; then the line breaks.
void CleanNoteText(std::string& text) {
    static constexpr std::pair<std::string_view, std::string_view> kReplacements[] = {
        {"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"},    {"&gt;", ">"},   {"&nbsp;", " "},
        {"&amp;", "&"}, {"<div>", "\n"},  {"</div>", ""},   {"<br>", "\n"},
    };
    for (const auto& [from, to] : kReplacements) ReplaceAll(text, from, to);
}

}  // namespace

std::int32_t ReadNotes(const std::string& notesDb, NoteList& notes) {
    CSqliteFile file;
    std::int32_t rc = file.Open(notesDb);
    if (rc != kOk) return rc;
    std::vector<NoteRecord> bodies;
    std::vector<NoteRecord> rows;
    rc = CarveNoteBodies(file, bodies);
    std::int32_t rowsRc = CarveNotes(file, rows);
    if (rc == kOk) rc = rowsRc;

    // Each body takes the title of the first note row with its id; that row
    // is used up.
    std::unordered_map<std::int32_t, std::deque<std::size_t>> rowsById;
    for (std::size_t i = 0; i < rows.size(); ++i) rowsById[rows[i].noteId].push_back(i);
    std::vector<bool> used(rows.size(), false);
    for (auto& body : bodies) {
        auto it = rowsById.find(body.noteId);
        if (it == rowsById.end() || it->second.empty()) continue;
        std::size_t i = it->second.front();
        it->second.pop_front();
        body.title = rows[i].title;
        used[i] = true;
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (!used[i] && (!rows[i].title.empty() || !rows[i].content.empty())) bodies.push_back(rows[i]);

    for (auto& note : bodies) {
        if (note.title.empty() && note.content.empty()) continue;
        CleanNoteText(note.content);
        CleanNoteText(note.title);
        notes.push_back(std::move(note));
    }
    return rc;
}

}  // namespace tarvell
