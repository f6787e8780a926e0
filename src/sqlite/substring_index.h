// "Which is the first text that contains this pattern?" for many patterns at
// once. The readers name messages and calls by the first address book entry
// whose phone text contains the address; a heavy user has hundreds of
// thousands of messages over a few thousand addresses and tens of thousands
// of contacts, so the question is answered for every distinct address in one
// pass over all phone texts (an Aho-Corasick automaton), not by a substring
// test per message and contact.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvell {

inline constexpr std::size_t kNoText = static_cast<std::size_t>(-1);

// For each pattern, the index of the first of `texts` that contains it as a
// substring (bytes compared exactly), or kNoText. An empty pattern is
// contained in every text, so it answers 0 when there is any text.
std::vector<std::size_t> FirstContainingText(const std::vector<std::string_view>& texts,
                                             const std::vector<std::string_view>& patterns);

}  // namespace tarvell
