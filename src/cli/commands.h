// The subcommands of the `tarvell` command-line program.
#pragma once

#include <optional>
#include <string>

namespace tarvell::cli {

// Exit statuses shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the work could not be done (missing folder, bad file)
inline constexpr int kExitUsage = 2;    // the command line was wrong

struct BackupsOptions {
    std::optional<std::string> root;  // default: the user's backup root
    bool json = false;
};
int RunBackups(const BackupsOptions& options);

struct ManifestOptions {
    std::string backupDir;
    bool json = false;
};
int RunManifest(const ManifestOptions& options);

}  // namespace tarvell::cli
