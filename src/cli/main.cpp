// tarvell: the command-line face of Tarvell iOS Recovery, for people without a
// desktop session and for scripts.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/cli_output.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
    using namespace tarvell::cli;

    CLI::App app{"Tarvell iOS Recovery: finds iPhone, iPad and iPod touch backups and\n"
                 "recovers their data, live and deleted.",
                 "tarvell"};
    app.set_version_flag("--version", std::string("tarvell ") + TARVELL_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 on success, 1 when the work failed, 2 on a usage error.\n"
               "Run 'tarvell COMMAND --help' for a command's options.");

    BackupsOptions backups;
    auto* backupsCmd = app.add_subcommand(
        "backups", "List the iTunes backups under a backup root with their summaries");
    backupsCmd->add_option("--root", backups.root,
                           "Backup root to list (default: the user's MobileSync/Backup folder)");
    backupsCmd->add_flag("--json", backups.json, "Print JSON for scripts");

    ManifestOptions manifest;
    auto* manifestCmd = app.add_subcommand(
        "manifest", "List every file of a backup's Manifest.mbdb with its stored (hashed) name");
    manifestCmd->add_option("BACKUP_DIR", manifest.backupDir, "The backup folder")->required();
    manifestCmd->add_flag("--json", manifest.json, "Print JSON for scripts");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        PrintError(e.what());
        std::cerr << "Run 'tarvell --help' for usage.\n";
        return kExitUsage;
    }

    if (*backupsCmd) return RunBackups(backups);
    if (*manifestCmd) return RunManifest(manifest);
    return kExitUsage;
}
