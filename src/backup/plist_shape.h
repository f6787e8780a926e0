// A look at a property list's shape before libplist parses it. libplist
// builds its tree by recursion, so a list nested a hundred thousand levels
// deep overflows the stack, and in a binary list one object may be listed as
// the child of many, which libplist copies each time: thirty levels that each
// name the next twice make a billion nodes. Manifest.plist comes from the
// backup, which may be hostile, so its shape is bounded first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/result.h"

namespace tarvell {

// Real Manifest.plist files nest about six levels and hold tens of
// thousands of objects; these bounds leave room for far larger ones.
inline constexpr std::size_t kMaxPlistDepth = 128;
inline constexpr std::uint64_t kMaxPlistNodes = 4'000'000;

// For a binary list ("bplist00"): walks its object table without recursion
// and refuses a corrupt table, a cycle, nesting deeper than kMaxPlistDepth,
// a tree that would expand to more than kMaxPlistNodes nodes, or a
// dictionary key that is not an ASCII string.
//
// For any other bytes (XML): an upper bound of the nesting, counting every
// opening <plist, <array and <dict (also inside comments and CDATA, where a
// parser might not skip them) and only those closing tags that stand outside
// comments, CDATA, processing instructions and DOCTYPE declarations, so that
// no reading of the text can nest deeper than the bound.
Result<bool> CheckPlistShape(std::span<const std::uint8_t> bytes);

}  // namespace tarvell
