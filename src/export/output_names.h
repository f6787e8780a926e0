// Names of what an export writes: the run stamp, safe file name components
// made from names found in a backup, and the rule that never overwrites an
// existing file.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tarvell {

// The run stamp of a time, in local time: "YYYYMMDDhhmmss".
std::string RunStamp(std::time_t when);

// `wanted` when no such file exists, else the first free "base(n).ext"
// (n from 1) in the same folder.
std::string UniquePath(const std::string& wanted);

// A name from a backup as one safe file name component: "/" and control
// characters replaced, never empty, "." or "..", and cut (on a character
// boundary) so that it fits a file name.
std::string SafeFileName(std::string_view name);

}  // namespace tarvell
