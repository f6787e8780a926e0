// tarvell: the command-line face of Tarvell iOS Recovery, for people without a
// desktop session and for scripts.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/cli_output.h"
#include "cli/commands.h"

// One options struct per subcommand is bound to the parser, the command line is parsed, and
// control goes to the run function of the subcommand that was given, whose return value becomes
// the exit status.
int main(int argc, char** argv) {
    using namespace tarvell::cli;

    CLI::App app{"Tarvell iOS Recovery: finds iPhone, iPad and iPod touch backups and\n"
                 "recovers their data, live and deleted.",
                 "tarvell"};
    app.set_version_flag("--version", std::string("tarvell ") + TARVELL_VERSION);
    // Exactly one subcommand is required, so a bare `tarvell` is a parse error and exits with the
    // usage status 2.
    app.require_subcommand(1);
    // These statuses are the kExit constants of commands.h.
    app.footer("Exit status: 0 on success, 1 when the work failed, 2 on a usage error,\n"
               "3 when the password of an encrypted backup is wrong.\n"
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

    CarveOptions carve;
    auto* carveCmd = app.add_subcommand(
        "carve", "Read every row of a table of an SQLite file, live and deleted (carved)");
    carveCmd->add_option("DB", carve.database, "The SQLite database file")->required();
    auto* tableOpt = carveCmd->add_option(
        "--table", carve.table,
        "Table to carve: message, handle, attachment, message_attachment_join,\n"
        "ABPersonFullTextSearch_content, call, ZCALLRECORD, ZNOTEBODY, ZNOTE, ZWAMESSAGE,\n"
        "ZWACHATSESSION, ZWAGROUPMEMBER, Friend, tb_c2cTables, Chat_..., tb_c2cMsg...;\n"
        "any other table is carved from its CREATE statement");
    // These flags are not part of CarveOptions. They are folded into carve.format after parsing.
    bool json = false, csv = false;
    auto* jsonOpt = carveCmd->add_flag("--json", json, "Print JSON");
    // --csv excludes --json, so at most one of the two is set.
    carveCmd->add_flag("--csv", csv, "Print CSV")->excludes(jsonOpt);
    // Out-of-range values are rejected at parse time and exit with status 2.
    carveCmd->add_option("--wa-columns", carve.waColumns, "Columns of the WhatsApp message table (default 28)")
        ->check(CLI::Range(1, 200));
    carveCmd->add_option("--call-layout", carve.callLayout, "0: table `call`; 1: `ZCALLRECORD`")
        ->check(CLI::Range(0, 1));
    carveCmd->add_option("--peer", carve.peer, "QQ peer of a tb_c2cMsg table (default: from its name)");
    carveCmd->add_flag("--no-free-pages", carve.noFreePages, "WeChat Chat_ tables: do not search free pages");
    auto* dumpMessages = carveCmd->add_option(
        "--dump-messages", carve.dumpMessages, "Append every message row, live and deleted, to this file");
    auto* dumpContacts = carveCmd->add_option(
        "--dump-contacts", carve.dumpContacts, "Append every contact row, live and deleted, to this file");
    carveCmd->add_option("--start-rowid", carve.startRowId,
                         "Recovered rows get row ids above this (default: the highest live row id)");
    // At most one of --table, --dump-messages and --dump-contacts may be given. The check that at
    // least one is present comes after parsing.
    tableOpt->excludes(dumpMessages)->excludes(dumpContacts);
    dumpMessages->excludes(dumpContacts);

    ReadOptions read;
    auto* readCmd = app.add_subcommand(
        "read", "Read one category from one database, live and deleted rows, joined and named");
    readCmd->add_option("DB", read.database, "The database file (sms.db, AddressBook.sqlitedb, ...)")->required();
    readCmd->add_option("--category", read.category, "messages, contacts, calls, notes, whatsapp, qq or wechat")
        ->required()
        ->check(CLI::IsMember({"messages", "contacts", "calls", "notes", "whatsapp", "qq", "wechat"}));
    readCmd->add_option("--addressbook", read.addressBook, "Address book that names messages and calls");
    readCmd->add_flag("--json", read.json, "Print JSON");

    DetectOptions detect;
    auto* detectCmd = app.add_subcommand("detect", "Tell what files are by their leading bytes");
    detectCmd->add_option("FILE", detect.files, "Files to examine")->required();
    detectCmd->add_flag("--json", detect.json, "Print JSON");

    ScanOptions scan;
    auto* scanCmd = app.add_subcommand(
        "scan", "Scan a whole backup: every category, live and deleted, with a summary table");
    scanCmd->add_option("BACKUP_DIR", scan.backupDir, "The backup folder")->required();
    scanCmd->add_flag("--json", scan.json, "Print every record found as JSON");
    scanCmd->add_flag("--password-stdin", scan.passwordStdin,
                      "Read the password of an encrypted backup from the first line of standard input");

    ExportOptions exportOptions;
    auto* exportCmd = app.add_subcommand(
        "export", "Scan a backup and write what it holds to an output folder (HTML, CSV, text, media copies)");
    exportCmd->add_option("BACKUP_DIR", exportOptions.backupDir, "The backup folder")->required();
    exportCmd->add_option("--out", exportOptions.outputDir, "The output folder (created when missing)")->required();
    std::string categoryList;
    // Joins the names with ", " for the help text, giving "camera-roll, photo-stream, ..." in
    // category order.
    for (const auto& name : ExportCategoryNames()) categoryList += (categoryList.empty() ? "" : ", ") + name;
    // The comma delimiter splits "--only messages,notes" into two entries. Unknown names are
    // caught later by RunExportCommand.
    exportCmd->add_option("--only", exportOptions.only, "Export only these categories: " + categoryList)
        ->delimiter(',');
    exportCmd->add_flag("--deleted-only", exportOptions.deletedOnly,
                        "Export only deleted records (messages, contacts, calls, notes, WhatsApp) recovered "
                        "from the databases");
    exportCmd->add_flag("--password-stdin", exportOptions.passwordStdin,
                        "Read the password of an encrypted backup from the first line of standard input");

    DecryptOptions decrypt;
    auto* decryptCmd = app.add_subcommand(
        "decrypt", "Write a plain (decrypted) copy of an encrypted backup into a new or empty folder");
    decryptCmd->add_option("BACKUP_DIR", decrypt.backupDir, "The encrypted backup folder")->required();
    decryptCmd->add_option("--out", decrypt.outputDir, "The folder for the plain copy (created when missing)")
        ->required();
    decryptCmd->add_flag("--password-stdin", decrypt.passwordStdin,
                         "Read the backup's password from the first line of standard input");

    // CLI11 signals help and version by throwing. Those catches come before ParseError because
    // they derive from it in CLI11; app.exit prints the help or version text and returns its
    // status.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Every other parse error prints CLI11's message, adds a hint, and exits with the usage
        // status.
        PrintError(e.what());
        std::cerr << "Run 'tarvell --help' for usage.\n";
        return kExitUsage;
    }

    // A subcommand object tests true only when it was given on the command line.
    if (*backupsCmd) return RunBackups(backups);
    if (*manifestCmd) return RunManifest(manifest);
    if (*readCmd) return RunRead(read);
    if (*detectCmd) return RunDetect(detect);
    if (*scanCmd) return RunScanCommand(scan);
    if (*exportCmd) return RunExportCommand(exportOptions);
    if (*decryptCmd) return RunDecryptCommand(decrypt);
    if (*carveCmd) {
        // Enforces the "at least one" half of the carve rule that the excludes calls above cannot
        // express.
        if (carve.table.empty() && carve.dumpMessages.empty() && carve.dumpContacts.empty()) {
            PrintError("carve needs --table NAME, --dump-messages FILE or --dump-contacts FILE");
            return kExitUsage;
        }
        // JSON takes precedence, then CSV, otherwise text. Both cannot be set because of the
        // excludes rule.
        carve.format = json ? CarveFormat::kJson : csv ? CarveFormat::kCsv : CarveFormat::kText;
        return RunCarve(carve);
    }
    // Returns the usage status when no subcommand branch above matched.
    return kExitUsage;
}
