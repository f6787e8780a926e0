#include <sqlite3.h>

#include <unordered_map>

#include "platform/status_codes.h"
#include "platform/utf8.h"
#include "sqlite/carve_members.h"
#include "sqlite/reader_util.h"
#include "sqlite/readers.h"
#include "sqlite/schema_probe.h"

namespace tarvell {

std::int32_t ReadCalls(const std::string& callHistory, const std::string& addressBook, CallList& calls) {
    // Newer phones keep calls in CallHistory.storedata's ZCALLRECORD, older
    // ones in call_history.db's `call`; the query fails on the older layout.
    auto probe = ProbeTable(callHistory, "ZCALLRECORD");
    if (probe.openError != SQLITE_OK) return probe.openError;

    CSqliteFile file;
    std::int32_t rc = file.Open(callHistory);
    if (rc != kOk) return rc;
    file.callRecordLayout = probe.exists ? 1 : 0;
    std::vector<CallRecord> rows;
    rc = CarveCalls(file, rows);

    std::vector<ContactRecord> contacts;
    if (!addressBook.empty() && file.Open(addressBook) == kOk) (void)CarveContacts(file, contacts);

    // A number of four characters or fewer (a service code, a short
    // extension) would match inside countless phone numbers: no name.
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::string_view> numbers;
    for (const auto& c : rows)
        if (platform::Utf16Length(c.phone) > 4 && index.emplace(c.phone, numbers.size()).second)
            numbers.push_back(c.phone);
    auto first = reader_util::FirstContactByPhone(contacts, numbers);
    for (auto& c : rows) {
        c.name.clear();
        auto it = index.find(c.phone);
        if (it != index.end() && first[it->second] != kNoText) c.name = contacts[first[it->second]].name;
    }
    reader_util::StableSortByDate(rows);
    for (auto& c : rows) calls.push_back(std::move(c));
    return rc;
}

}  // namespace tarvell
