// Where the program and the user's data live on this platform.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tarvell::platform {

// Folder of the running executable, with a trailing "/". The program's data
// (templates, language files, default settings) sits beside it.
Result<std::string> ProgramFolder();

// The user's application-data folder without a trailing "/":
// $XDG_DATA_HOME, or ~/.local/share when that is unset or not absolute.
Result<std::string> AppDataFolder();

// `folder` + "/" + `name`, adding the separator only when `folder` lacks one.
std::string JoinPath(std::string_view folder, std::string_view name);

// `folder` with exactly one trailing "/" (an empty folder stays empty).
std::string WithTrailingSlash(std::string_view folder);

}  // namespace tarvell::platform
