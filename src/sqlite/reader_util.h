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

template <typename Record>
void StableSortByDate(std::vector<Record>& records) {
    if (records.size() < 2) return;
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return LessIgnoringCase(a.date, b.date); });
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
