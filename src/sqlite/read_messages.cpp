#include <unordered_map>

#include "platform/status_codes.h"
#include "sqlite/carve_members.h"
#include "sqlite/reader_util.h"
#include "sqlite/readers.h"

namespace tarvell {
namespace {

using reader_util::FirstContactByPhone;
using reader_util::StableSortByDate;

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

        // Group in reading order, then sort each conversation by date: the
        // same order as sorting everything stably and then grouping, with
        // far fewer moves of whole records.
        std::unordered_map<std::int32_t, std::size_t> counts;
        for (const auto& m : rows) ++counts[m.handleId];
        for (const auto& [handleId, count] : counts) messages[handleId].reserve(messages[handleId].size() + count);
        for (auto& m : rows) {
            const Party& party = parties[m.handleId];
            m.handle = party.address ? *party.address : std::string();
            if (!m.handle.empty()) m.contactName = party.contactName ? *party.contactName : std::string();
            auto a = m.rowId != 0 ? attachmentOfMessage.find(m.rowId) : attachmentOfMessage.end();
            if (a != attachmentOfMessage.end()) m.attachment = a->second->fileName;
            messages[m.handleId].push_back(std::move(m));
        }
        for (const auto& [handleId, count] : counts) StableSortByDate(messages[handleId]);
    }

    // One last report, whatever happened; its answer is the result when
    // someone is listening.
    if (progress.callback) return progress.callback(progress.userData, progress.base + progress.span);
    return stopped != 0 ? stopped : status;
}

}  // namespace tarvell
