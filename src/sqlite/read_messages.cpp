#include <algorithm>
#include <optional>
#include <unordered_map>

#include "platform/status_codes.h"
#include "sqlite/carve_members.h"
#include "sqlite/reader_util.h"
#include "sqlite/readers.h"

namespace tarvell {
namespace {

using reader_util::FirstContactByPhone;

// "YYYY-MM-DD hh:mm:ss" as the number YYYYMMDDhhmmss; empty text as 0 (it
// sorts first); anything else has no number.
std::optional<std::uint64_t> DateNumber(const std::string& date) {
    if (date.empty()) return 0;
    static constexpr char kShape[] = "0000-00-00 00:00:00";
    if (date.size() != sizeof kShape - 1) return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < date.size(); ++i) {
        if (kShape[i] == '0') {
            if (date[i] < '0' || date[i] > '9') return std::nullopt;
            n = n * 10 + static_cast<std::uint64_t>(date[i] - '0');
        } else if (date[i] != kShape[i]) {
            return std::nullopt;
        }
    }
    return n;
}

// The order of a stable sort by (handle, date text without regard to case).
// The readers write every date in one fixed digit format, whose text order
// is its numeric order, so the sort runs on small keys rather than on the
// records; any other text falls back to comparing the texts.
std::vector<std::uint32_t> SortOrder(const std::vector<MessageRecord>& rows) {
    struct Key {
        std::int32_t handle;
        std::uint64_t date;
        std::uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(rows.size());
    bool numeric = true;
    for (std::uint32_t i = 0; numeric && i < rows.size(); ++i) {
        auto date = DateNumber(rows[i].date);
        numeric = date.has_value();
        keys.push_back(Key{rows[i].handleId, date.value_or(0), i});
    }
    std::vector<std::uint32_t> order;
    order.reserve(rows.size());
    if (numeric) {
        std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
            if (a.handle != b.handle) return a.handle < b.handle;
            if (a.date != b.date) return a.date < b.date;
            return a.index < b.index;  // reading order breaks ties: the sort is stable
        });
        for (const Key& k : keys) order.push_back(k.index);
        return order;
    }
    for (std::uint32_t i = 0; i < rows.size(); ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&rows](std::uint32_t a, std::uint32_t b) {
        if (rows[a].handleId != rows[b].handleId) return rows[a].handleId < rows[b].handleId;
        return reader_util::LessIgnoringCase(rows[a].date, rows[b].date);
    });
    return order;
}

}  // namespace

std::int32_t ReadMessages(const std::string& messageDb, const std::string& addressBook, const ProgressSlice& progress,
                          MessageMap& messages, std::uint64_t& maxRowId) {
    CSqliteFile file;
    std::vector<MessageRecord> rows;
    std::vector<HandleEntry> handles;
    std::vector<AttachmentEntry> attachments;
    std::vector<AttachmentLink> links;
    std::vector<ContactRecord> contacts;

    // Five carving steps report base + span/5, span/4, ... span/1; a
    // non-zero answer (the user stopped) skips the rest.
    std::int32_t status = file.Open(messageDb);
    std::int32_t stopped = 0;
    int step = 5;
    auto report = [&]() {
        if (stopped == 0 && progress.callback)
            stopped = progress.callback(progress.userData, progress.base + progress.span / step);
        --step;
        return stopped == 0;
    };
    bool haveContacts = false;
    if (status == kOk) {
        (void)CarveMessages(file, rows);
        if (report()) (void)CarveHandles(file, handles);
        if (report() && stopped == 0) (void)CarveAttachments(file, attachments);
        if (report() && stopped == 0) (void)CarveAttachmentLinks(file, links);
        if (report() && stopped == 0) {
            // No address book given (a lone message database): no names.
            std::int32_t rc = addressBook.empty() ? kOk : file.Open(addressBook);
            if (addressBook.empty()) {
                haveContacts = true;
            } else if (rc == kOk) {
                (void)CarveContacts(file, contacts);
                haveContacts = true;
            } else {
                status = rc;
            }
            (void)report();
        }
    }
    maxRowId = file.maxRowId;

    if (status == kOk && stopped == 0 && haveContacts) {
        // The attachment's message: its first link.
        std::unordered_map<std::int32_t, std::int32_t> messageOfAttachment;
        for (const auto& l : links) messageOfAttachment.emplace(l.attachmentRowId, l.messageRowId);
        // The message's attachment: the first attachment linked to it. An
        // attachment without a link belongs to no message, and a carved
        // message (row id 0) has lost the key it was linked by.
        std::unordered_map<std::int32_t, const AttachmentEntry*> attachmentOfMessage;
        for (const auto& a : attachments) {
            auto it = messageOfAttachment.find(a.rowId);
            if (it != messageOfAttachment.end() && it->second != 0) attachmentOfMessage.emplace(it->second, &a);
        }
        std::unordered_map<std::int32_t, const HandleEntry*> handleById;
        for (const auto& h : handles)
            if (h.rowId != 0) handleById.emplace(h.rowId, &h);

        // Address and contact name depend only on the handle: work them out
        // once per distinct handle (a few thousand), not per message. The
        // contact is the first whose phone text contains the address.
        struct Party {
            const std::string* address = nullptr;
            const std::string* contactName = nullptr;
        };
        std::unordered_map<std::int32_t, Party> parties;
        std::vector<std::string_view> addresses;
        std::vector<std::int32_t> addressOwners;
        for (const auto& m : rows) {
            auto [it, fresh] = parties.try_emplace(m.handleId);
            if (!fresh) continue;
            auto h = handleById.find(m.handleId);
            if (h == handleById.end() || h->second->address.empty()) continue;
            it->second.address = &h->second->address;
            addresses.push_back(h->second->address);
            addressOwners.push_back(m.handleId);
        }
        auto firstContact = FirstContactByPhone(contacts, addresses);
        for (std::size_t i = 0; i < addresses.size(); ++i)
            if (firstContact[i] != kNoText) parties[addressOwners[i]].contactName = &contacts[firstContact[i]].name;

        // Sorting stably by date and then grouping by handle is the same as
        // one stable sort by (handle, date): done on indices, so each
        // record moves once, straight into its conversation.
        for (auto& m : rows) {
            const Party& party = parties[m.handleId];
            m.handle = party.address ? *party.address : std::string();
            if (!m.handle.empty()) m.contactName = party.contactName ? *party.contactName : std::string();
            auto a = m.rowId != 0 ? attachmentOfMessage.find(m.rowId) : attachmentOfMessage.end();
            if (a != attachmentOfMessage.end()) m.attachment = a->second->fileName;
        }
        std::vector<std::uint32_t> order = SortOrder(rows);
        std::vector<MessageRecord>* conversation = nullptr;
        for (std::size_t i = 0; i < order.size(); ++i) {
            MessageRecord& m = rows[order[i]];
            if (i == 0 || m.handleId != rows[order[i - 1]].handleId) {
                conversation = &messages[m.handleId];
                std::size_t run = i;
                while (run < order.size() && rows[order[run]].handleId == m.handleId) ++run;
                conversation->reserve(conversation->size() + (run - i));
            }
            conversation->push_back(std::move(m));
        }
    }

    // One last report, whatever happened; its answer is the result when
    // someone is listening.
    if (progress.callback) return progress.callback(progress.userData, progress.base + progress.span);
    return stopped != 0 ? stopped : status;
}

}  // namespace tarvell
