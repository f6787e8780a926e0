// File and folder queries used across the program. All paths are UTF-8.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tarvell::platform {

struct FolderEntry {
    std::string name;          // entry name, without the folder
    bool isDirectory = false;  // a symbolic link counts as what it points to
    std::uint64_t sizeBytes = 0;  // size of a regular file; 0 for folders and others
};

// The entries of `folder` (not descending), sorted by name so that every run
// lists them alike. "." and ".." are left out; other dot-names are kept so
// callers can apply their own rule.
Result<std::vector<FolderEntry>> ListFolder(const std::string& folder);

bool FileExists(const std::string& path);       // a regular file (after links)
bool DirectoryExists(const std::string& path);  // a folder (after links)

// Size of a regular file, or an error naming the path.
Result<std::uint64_t> FileSize(const std::string& path);

// The whole content of a regular file. `maxBytes` guards against files too big
// to hold; a larger file is an error, not a partial read.
Result<std::vector<std::uint8_t>> ReadWholeFile(const std::string& path,
                                                std::uint64_t maxBytes = UINT64_MAX);

// Up to `count` leading bytes of a file (fewer when the file is shorter).
Result<std::vector<std::uint8_t>> ReadFilePrefix(const std::string& path, std::size_t count);

// Writes `bytes` to `path`, replacing it. For the program's own outputs only.
Result<bool> WriteWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);

// Creates `path` and any missing parents (like mkdir -p).
Result<bool> CreateFolders(const std::string& path, unsigned mode = 0755);

}  // namespace tarvell::platform
