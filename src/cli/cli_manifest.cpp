// `tarvell manifest`: every file entry of a backup's Manifest.mbdb with the
// name it is stored under.
#include <iostream>

#include "backup/manifest.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/status_codes.h"

namespace tarvell::cli {

// The checks run in order: the folder, then Manifest.mbdb, then a Manifest.db probe that only
// chooses the wording of the error. Any failing check returns kExitFailure before the manifest is
// read.
int RunManifest(const ManifestOptions& options) {
    const std::string& dir = options.backupDir;
    if (!platform::DirectoryExists(dir)) {
        PrintError("backup folder '" + dir + "' does not exist or is not a folder");
        return kExitFailure;
    }
    std::string path = platform::JoinPath(dir, "Manifest.mbdb");
    if (!platform::FileExists(path)) {
        if (platform::FileExists(platform::JoinPath(dir, "Manifest.db")))
            PrintError("'" + dir + "' is a backup of iOS 10 or later (Manifest.db); "
                       "only backups with a Manifest.mbdb (iOS 4 to 9) can be read");
        else
            PrintError("'" + dir + "' is not an iTunes backup folder: it has no Manifest.mbdb");
        return kExitFailure;
    }

    ManifestList entries;
    ManifestParseResult details;
    std::int32_t code = ReadManifest(path, entries, &details);
    // kCannotOpenFile means the file could not be read; any other code that is not kOk is reported
    // as a missing "mbdb" signature.
    if (code == kCannotOpenFile) {
        PrintError("cannot read '" + path + "'");
        return kExitFailure;
    }
    if (code != kOk) {
        PrintError("'" + path + "' is not a backup manifest (it does not start with \"mbdb\")");
        return kExitFailure;
    }
    // A truncated manifest still ends with kExitOk, and the entries parsed before the bad record
    // are listed.
    if (details.truncated)
        PrintWarning("'" + path + "' is truncated: the record at offset " +
                     std::to_string(details.stopOffset) +
                     " runs past the end of the file; the entries before it are listed");

    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& e : entries)
            list.push_back({{"domain_path", e.domainPath}, {"hashed_name", e.hashedName.str()}});
        // record_count is taken from the parser's details, not from the size of entries.
        PrintJson({{"folder", dir},
                   {"record_count", details.recordCount},
                   {"truncated", details.truncated},
                   {"entries", list}});
        return kExitOk;
    }
    // One line per entry, "hashed-name  domain-path", like sha1sum prints.
    std::string out;
    for (const auto& e : entries) {
        // The hashed name is written as it stands; only the domain path, which comes from the
        // backup, goes through TerminalSafe.
        out += e.hashedName.view();
        out += "  ";
        out += TerminalSafe(e.domainPath);
        out += '\n';
    }
    // The whole listing is built first and then written in one call.
    std::cout << out;
    return kExitOk;
}

}  // namespace tarvell::cli
