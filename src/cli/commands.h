// The subcommands of the `tarvell` command-line program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvell::cli {

// Exit statuses shared by every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the work could not be done (missing folder, bad file)
inline constexpr int kExitUsage = 2;    // the command line was wrong
inline constexpr int kExitWrongPassword = 3;  // an encrypted backup's password did not fit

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

enum class CarveFormat { kText, kJson, kCsv };

struct CarveOptions {
    std::string database;
    std::string table;                      // empty when dumping rows
    CarveFormat format = CarveFormat::kText;
    std::optional<int> waColumns;           // WhatsApp message table width
    std::optional<int> callLayout;          // 0: `call`, 1: `ZCALLRECORD`
    std::optional<std::string> peer;        // QQ peer of a tb_c2cMsg table
    bool noFreePages = false;               // WeChat Chat_ tables: skip free pages
    std::string dumpMessages;               // output file of the message row dump
    std::string dumpContacts;               // output file of the contact row dump
    std::optional<std::uint64_t> startRowId;
};
int RunCarve(const CarveOptions& options);

struct ReadOptions {
    std::string database;
    std::string category;     // messages, contacts, calls, notes, whatsapp, qq, wechat
    std::string addressBook;  // names for messages and calls
    bool json = false;
};
int RunRead(const ReadOptions& options);

struct DetectOptions {
    std::vector<std::string> files;
    bool json = false;
};
int RunDetect(const DetectOptions& options);

struct ScanOptions {
    std::string backupDir;
    bool json = false;
    bool passwordStdin = false;  // an encrypted backup's password is the first line of stdin
};
int RunScanCommand(const ScanOptions& options);

struct ExportOptions {
    std::string backupDir;
    std::string outputDir;
    std::vector<std::string> only;  // category names; empty = every category
    bool deletedOnly = false;
    bool passwordStdin = false;
};
int RunExportCommand(const ExportOptions& options);

struct DecryptOptions {
    std::string backupDir;
    std::string outputDir;  // new or empty; receives the plain copy
    bool passwordStdin = false;
};
int RunDecryptCommand(const DecryptOptions& options);

// The category names --only takes, in category order.
const std::vector<std::string>& ExportCategoryNames();

}  // namespace tarvell::cli
