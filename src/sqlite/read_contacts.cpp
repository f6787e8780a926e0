#include "platform/status_codes.h"
#include "sqlite/carve_members.h"
#include "sqlite/reader_util.h"
#include "sqlite/readers.h"

namespace tarvell {
namespace {

// The address book's search text lists each number in several spellings,
// each followed by a blank. Numbers of at least 7 characters are taken, one
// per line, except a spelling of the number just taken: two spellings agree
// in the first two of their last four characters.
std::string PhoneLines(const std::string& text) {
    std::string out;
    std::string previous;
    std::size_t start = 0;
    for (std::size_t blank = text.find(' '); blank != std::string::npos; blank = text.find(' ', start)) {
        std::string token = text.substr(start, blank - start);
        start = blank + 1;
        if (token.size() < 7) continue;
        if (!previous.empty() && token.compare(token.size() - 4, 2, previous, previous.size() - 4, 2) == 0) continue;
        if (!out.empty()) out += '\n';
        out += token;
        previous = token;
    }
    return out;
}

}  // namespace

std::int32_t ReadContacts(const std::string& addressBook, ContactList& contacts, std::uint64_t& maxContactRowId) {
    CSqliteFile file;
    std::int32_t rc = file.Open(addressBook);
    if (rc != kOk) return rc;
    std::vector<ContactRecord> rows;
    rc = CarveContacts(file, rows);
    for (auto& c : rows) {
        if (c.phone.empty()) continue;
        if (c.name.empty()) c.name = "No Name";
        c.phone = PhoneLines(c.phone);
        contacts.push_back(std::move(c));
    }
    std::stable_sort(contacts.begin(), contacts.end(), [](const ContactRecord& a, const ContactRecord& b) {
        return reader_util::LessIgnoringCase(a.name, b.name);
    });
    maxContactRowId = file.maxContactRowId;
    return rc;
}

}  // namespace tarvell
