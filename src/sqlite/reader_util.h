// Small pieces the category readers share.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "sqlite/substring_index.h"

namespace tarvell::reader_util {

inline unsigned char AsciiLower(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

// Text order without regard to letter case (ASCII letters; other bytes as
// they are), as the lists are sorted by date and by name.
inline bool LessIgnoringCase(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return AsciiLower(x) < AsciiLower(y); });
}

// Sorts stably by date text. Records are large and often nearly in order
// already, so an ordered list is left alone and otherwise the sort runs on
// indices and each record moves once.
template <typename Record>
void StableSortByDate(std::vector<Record>& records) {
    if (records.size() < 2) return;
    auto before = [](const Record& a, const Record& b) { return LessIgnoringCase(a.date, b.date); };
    if (std::is_sorted(records.begin(), records.end(), before)) return;
    std::vector<std::size_t> order(records.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return before(records[a], records[b]); });
    std::vector<Record> sorted;
    sorted.reserve(records.size());
    for (std::size_t i : order) sorted.push_back(std::move(records[i]));
    records = std::move(sorted);
}

// For each of `keys` (deduplicated first: few distinct addresses, many
// messages), the index of the first contact whose phone text contains it.
template <typename Contact>
std::vector<std::size_t> FirstContactByPhone(const std::vector<Contact>& contacts,
                                             const std::vector<std::string_view>& keys) {
    std::vector<std::string_view> phones;
    phones.reserve(contacts.size());
    for (const auto& c : contacts) phones.push_back(c.phone);
    return FirstContainingText(phones, keys);
}

}  // namespace tarvell::reader_util
