// `tarvell scan`: a whole backup read category by category, as the scan
// window reads it; and `tarvell export`: the same scan, then the chosen
// items written to an output folder by the export job.
#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>

#include "app/formatting.h"
#include "backup/backup_store.h"
#include "backup/backup_summary.h"
#include "backup/decrypt_driver.h"
#include "cli/cli_common.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/record_json.h"
#include "engine/recovery_engine.h"
#include "engine/scan_runner.h"
#include "engine/statistics.h"
#include "export/export_job.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/status_codes.h"

namespace tarvell::cli {
namespace {

// Shared by the engine's progress callback and RunScan's step callback within one ScanBackup call:
// lastPercent is the highest percent shown so far, and stepName is rewritten after each step to
// label the one that runs next.
struct ScanState {
    ProgressBar bar;
    int lastPercent = 0;
    std::string stepName = "Preparing";
};

// The scan window's rule: only a rise moves the bar, and it stays below 100
// until the scan has ended.
std::int32_t ScanProgress(void* userData, std::int32_t percent) {
    // userData is the ScanState that ScanBackup registers with SetProgressCallback. That state is
    // a local of ScanBackup and outlives RunScan.
    auto* state = static_cast<ScanState*>(userData);
    // Once an interrupt has been seen, kStopped is handed back to the engine in place of kOk.
    if (Interrupted()) return kStopped;
    // Example: with lastPercent 40, a report of 35 leaves the bar at 40. A report of 100 is stored
    // as 99.
    if (percent > state->lastPercent) state->lastPercent = std::min(percent, 99);
    state->bar.Show(state->lastPercent, "Scanning: " + state->stepName);
    return kOk;
}

// One scanned backup: the store, its engine and everything found.
struct Session {
    // The store is built from ParentFolder(folder), the folder that holds the backup, not the
    // backup folder itself. The members are declared in the same order as this init list.
    Session(const std::string& folder, bool isEncrypted)
        : backupFolder(folder), encrypted(isEncrypted), store(ParentFolder(folder)) {}
    // The unpacked copy of an encrypted backup goes when the command ends,
    // whichever way it ends; nothing reads the results after that.
    ~Session() {
        // The result is discarded. Only encrypted sessions run this cleanup.
        if (encrypted) (void)CleanTempFiles(store);
    }
    // Copying is forbidden so that only one destructor runs the cleanup. Moving is also not
    // declared, which matters because the engine is created over &store, and a moved Session would
    // leave the engine pointing at the old store.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::string backupFolder;  // as the user named it, even when the scan reads an unpacked copy
    bool encrypted;
    CBackupStore store;
    // Set by ScanBackup and created over this session's store. Empty until then.
    std::unique_ptr<IDravikParse> engine;
    // Filled by RunScan. It keeps whatever was found even when the scan stopped early.
    ScanResults results;
    // Filled step by step in the RunScan callback, and only while fillTable is true.
    CStatisticsObj table;
    bool fillTable = true;  // only an export walks the item table
    // Its outcome decides both the exit path of ScanBackup and the "result" field of the JSON
    // output.
    ScanReport report;
};

// Scans the session's backup. Returns -1 when the scan ran (finished or
// stopped), else the exit status of the failure, after saying why.
int ScanBackup(Session& session, const std::optional<std::string>& password) {
    const std::string& backupDir = session.backupFolder;
    BackupSummary summary;
    // A missing Info.plist only warns. The folder and encrypted fields are set just after, so they
    // hold whatever the plist gave.
    if (ReadBackupSummary(backupDir, summary) != kOk) {
        PrintWarning("'" + backupDir + "' has no readable Info.plist; scanning it anyway");
    }
    summary.folder = backupDir;
    summary.encrypted = session.encrypted ? 1 : 0;
    // The summary is handed to the store before the engine is created over that store.
    SelectBackup(summary, session.store);
    session.engine = CreateRecoveryEngine(kLocalBackupEngine, EngineSource{&session.store, nullptr});
    if (!session.engine) {
        PrintError("no recovery engine for local backups");
        return kExitFailure;
    }

    ScanState state;
    // This label shows until the first step ends and the step callback replaces it.
    if (session.encrypted) state.stepName = "Unpacking the encrypted backup";
    session.engine->SetProgressCallback(&ScanProgress, &state);
    // With no password, an empty string is passed; TakePassword lets that happen only for
    // unencrypted backups.
    session.report = RunScan(*session.engine, password.value_or(std::string()), session.results,
                             [&](ScanStep step, std::int32_t, ScanResults& results) {
                                 if (session.fillTable) AddStepToTable(session.table, step, results);
                                 const auto next = static_cast<std::int32_t>(step) + 1;
                                 if (next < static_cast<std::int32_t>(kScanStepCount)) {
                                     state.stepName = ScanStepName(static_cast<ScanStep>(next));
                                 }
                             });
    // The bar is cleared before any warning, error or summary is printed, so a half-drawn bar does
    // not mix with that text.
    state.bar.Clear();

    // Finished and stopped scans both return -1, so callers go on with what was found.
    // RunExportCommand checks the outcome again itself.
    switch (session.report.outcome) {
    case ScanOutcome::kFinished:
        return -1;
    case ScanOutcome::kStopped:
        PrintWarning("scan stopped; what was found so far is kept");
        return -1;
    case ScanOutcome::kWrongPassword:
        PrintError("wrong password: it does not unlock the encrypted backup '" + backupDir + "'");
        return kExitWrongPassword;
    case ScanOutcome::kPrepareFailed:
        break;
    }
    // Three messages in priority order: the unpacker's own error for an encrypted backup; then an
    // invalid-parameter result with no Manifest.mbdb in the folder the store reads; otherwise the
    // result text, with kShortRead given its own wording.
    const std::int32_t code = session.report.prepareResult;
    if (session.encrypted && !session.store.unpackerError.empty()) {
        PrintError("cannot unpack the encrypted backup '" + backupDir + "': " + session.store.unpackerError);
    } else if (code == kInvalidParameter &&
               !platform::FileExists(platform::JoinPath(session.store.backupFolder, "Manifest.mbdb"))) {
        PrintError("'" + backupDir +
                   "' has no Manifest.mbdb: it is not an iTunes backup of iOS 4 to 9, or it is incomplete");
    } else {
        PrintError("cannot read the backup '" + backupDir + "': " +
                   (code == kShortRead ? std::string("its Manifest.mbdb is damaged (it ends early)")
                                       : ResultText(code)));
    }
    return kExitFailure;
}

// Reads the password when the command was given --password-stdin, and
// decides whether the backup can be read with what was given. Returns -1 to
// go on, else the exit status after saying why not.
int TakePassword(const std::string& folder, bool encrypted, bool passwordStdin,
                 std::optional<std::string>& password) {
    // A password is read only with --password-stdin. An empty optional means standard input held
    // none.
    if (passwordStdin) {
        password = ReadPasswordLine();
        if (!password) {
            PrintError("--password-stdin was given, but standard input held no password");
            return kExitFailure;
        }
    }
    // An encrypted backup without a password is refused before any scan starts. An unencrypted
    // backup with a password only gets a warning, and the password is still passed on.
    if (encrypted && !password) {
        PrintError(NeedsPasswordMessage(folder));
        return kExitFailure;
    }
    if (!encrypted && password) PrintWarning("'" + folder + "' is not encrypted; the password is not used");
    // Every exit status is 0 or more, so callers test status >= 0 and go on only on -1.
    return -1;
}

// Counts of one category for the summary table.
struct CategoryCount {
    std::int64_t live = 0;
    std::int64_t deleted = 0;
    std::uint64_t bytes = 0;
    std::string detail;
    bool files = false;
};

// Counts every record across all groups, then sets detail to the group count. Example: 3
// conversations holding 10 live and 2 deleted messages give live 10, deleted 2, detail "3
// conversations".
template <typename Key, typename Record>
CategoryCount CountMap(const std::map<Key, std::vector<Record>>& map, const char* groupWord) {
    CategoryCount count;
    for (const auto& [key, messages] : map) {
        for (const auto& m : messages) (m.deleted ? count.deleted : count.live) += 1;
    }
    count.detail = std::to_string(map.size()) + " " + groupWord;
    return count;
}

// Record categories with no grouping, so detail and bytes stay empty.
template <typename Record>
CategoryCount CountRecords(const std::vector<Record>& records) {
    CategoryCount count;
    for (const auto& r : records) (r.deleted ? count.deleted : count.live) += 1;
    return count;
}

// Every item counts as live, and bytes is the sum of the sizes. Example: items of 100 and 250
// bytes give live 2 and bytes 350.
template <typename Item>
CategoryCount CountFiles(const std::vector<Item>& items) {
    CategoryCount count;
    count.files = true;
    count.live = static_cast<std::int64_t>(items.size());
    for (const auto& item : items) count.bytes += item.size;
    return count;
}

// Sums the files and bytes over all apps. The detail is singular for one app, as in "1 app", and
// plural otherwise.
CategoryCount CountApps(const std::map<std::string, AppMediaList>& apps) {
    CategoryCount count;
    count.files = true;
    for (const auto& [app, files] : apps) {
        count.live += static_cast<std::int64_t>(files.size());
        for (const auto& f : files) count.bytes += f.size;
    }
    count.detail = std::to_string(apps.size()) + (apps.size() == 1 ? " app" : " apps");
    return count;
}

// The order of this list is the row order of the summary table.
std::vector<std::pair<std::int32_t, CategoryCount>> CountAll(const ScanResults& r) {
    return {
        {kCategoryCameraRoll, CountFiles(r.cameraRoll)},
        {kCategoryPhotoStream, CountFiles(r.photoStream)},
        {kCategoryAppPhotos, CountApps(r.appPhotos)},
        {kCategoryAppVideos, CountApps(r.appVideos)},
        {kCategoryMessages, CountMap(r.messages, "conversations")},
        {kCategoryMessageAttachments, CountFiles(r.attachments)},
        {kCategoryContacts, CountRecords(r.contacts)},
        {kCategoryCallHistory, CountRecords(r.calls)},
        {kCategoryNotes, CountRecords(r.notes)},
        {kCategoryWhatsApp, CountMap(r.whatsApp, "chats")},
        {kCategoryWhatsAppAttachments, CountFiles(r.whatsAppAttachments)},
    };
}

// Names that come from disk go through TerminalSafe before printing. The Device line appears only
// when the backup summary has a display name.
void PrintSummary(const Session& session) {
    std::cout << "Backup: " << TerminalSafe(session.backupFolder) << '\n';
    if (!session.store.selectedSummary.displayName.empty()) {
        std::cout << "Device: " << TerminalSafe(session.store.selectedSummary.displayName) << '\n';
    }
    std::cout << '\n';
    // The empty last header is the column for each category's detail text, such as "3 chats".
    std::vector<std::vector<std::string>> rows{{"CATEGORY", "LIVE", "DELETED", "TOTAL", "SIZE", ""}};
    for (const auto& [category, count] : CountAll(session.results)) {
        rows.push_back({CategoryName(category), std::to_string(count.live),
                        count.files ? "-" : std::to_string(count.deleted), std::to_string(count.live + count.deleted),
                        count.files ? FormatSize(static_cast<std::int64_t>(count.bytes)) : "", count.detail});
    }
    PrintTable(rows);
}

// One {app, files} object per app, in the map's key order.
Json AppsJson(const std::map<std::string, AppMediaList>& apps) {
    Json out = Json::array();
    for (const auto& [app, files] : apps) out.push_back({{"app", app}, {"files", RecordListJson(files)}});
    return out;
}

// Reached only after ScanBackup returned -1, so the outcome is finished or stopped. Any outcome
// other than finished prints "stopped".
void PrintScanJson(const Session& session) {
    const ScanResults& r = session.results;
    Json doc{{"backup", session.backupFolder},
             {"device", session.store.selectedSummary.displayName},
             {"result", session.report.outcome == ScanOutcome::kFinished ? "finished" : "stopped"}};
    // These keys use underscores, while the --only names in ExportCategoryNames use hyphens.
    doc["categories"] = {
        {"camera_roll", RecordListJson(r.cameraRoll)},
        {"photo_stream", RecordListJson(r.photoStream)},
        {"app_photos", AppsJson(r.appPhotos)},
        {"app_videos", AppsJson(r.appVideos)},
        {"messages", ConversationsJson(r.messages)},
        {"message_attachments", RecordListJson(r.attachments)},
        {"contacts", RecordListJson(r.contacts)},
        {"call_history", RecordListJson(r.calls)},
        {"notes", RecordListJson(r.notes)},
        {"whatsapp", ConversationsJson(r.whatsApp)},
        {"whatsapp_attachments", RecordListJson(r.whatsAppAttachments)},
    };
    PrintJson(doc);
}

// Gathers failed items while the job runs, so they are printed only after the bar is cleared.
class CliExportObserver final : public ExportObserver {
public:
    void OnProgress(std::int32_t, const std::string& path, std::int32_t done, std::int32_t, std::int32_t total) override {
        // The multiplication is done in 64 bits so that done*100 cannot overflow. Example: 3 of 8
        // gives 37. A total of 0 shows 100.
        const int percent = total > 0 ? static_cast<int>(static_cast<std::int64_t>(done) * 100 / total) : 100;
        bar.Show(percent, std::to_string(done) + "/" + std::to_string(total) + "  " + path);
    }
    void OnItemDone(const ExportDetailLine& line) override {
        if (line.failed) failures.push_back(line);
    }

    ProgressBar bar;
    std::vector<ExportDetailLine> failures;
};

// Maps a --only name to kFirstCategory plus its index in ExportCategoryNames, so that list must
// stay in category order. Example: "messages" is at index 4. Matching is exact and case-sensitive.
// Unknown names give 0, which the caller treats as an error.
std::int32_t CategoryOfName(const std::string& name) {
    const auto& names = ExportCategoryNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return kFirstCategory + static_cast<std::int32_t>(i);
    }
    return 0;
}

}  // namespace

// Built once, on the first call. CategoryOfName and the --only help text in main both read it.
const std::vector<std::string>& ExportCategoryNames() {
    static const std::vector<std::string> names{
        "camera-roll", "photo-stream", "app-photos",   "app-videos", "messages",
        "message-attachments", "contacts", "call-history", "notes",  "whatsapp",
        "whatsapp-attachments"};
    return names;
}

// The folder, encryption and password are settled, and stdin is read, before the interrupt guard
// and the session exist. fillTable is off because nothing is exported.
int RunScanCommand(const ScanOptions& options) {
    const std::string folder = CheckBackupFolder(options.backupDir);
    if (folder.empty()) return kExitFailure;
    const bool encrypted = IsEncryptedBackup(folder);
    std::optional<std::string> password;
    if (int status = TakePassword(folder, encrypted, options.passwordStdin, password); status >= 0) return status;
    // Declared before the session, so it is destroyed after the session's cleanup has run.
    InterruptGuard interrupt;
    Session session(folder, encrypted);
    session.fillTable = false;
    if (int status = ScanBackup(session, password); status >= 0) return status;
    if (options.json) {
        PrintScanJson(session);
    } else {
        PrintSummary(session);
    }
    // A stopped scan still prints its partial results but exits with failure.
    return session.report.outcome == ScanOutcome::kFinished ? kExitOk : kExitFailure;
}

// Every check that needs no scan runs first (category names, output location, password, output
// folder, program folder), so a bad command line costs no scan time.
int RunExportCommand(const ExportOptions& options) {
    const std::string folder = CheckBackupFolder(options.backupDir);
    if (folder.empty()) return kExitFailure;
    std::vector<std::int32_t> chosen;
    for (const auto& name : options.only) {
        const std::int32_t category = CategoryOfName(name);
        // A mistyped category is a usage error, exit status 2, not a work failure.
        if (category == 0) {
            PrintError("unknown category '" + name + "'");
            return kExitUsage;
        }
        chosen.push_back(category);
    }
    // The backup is evidence or the user's only copy: never write into it.
    if (IsInside(options.outputDir, folder)) {
        PrintError("the output folder must not lie inside the backup folder '" + folder + "'");
        return kExitFailure;
    }
    const bool encrypted = IsEncryptedBackup(folder);
    std::optional<std::string> password;
    if (int status = TakePassword(folder, encrypted, options.passwordStdin, password); status >= 0) return status;
    // The work folder is cleaned when the command ends; an export there
    // would go with it.
    if (encrypted) {
        // Only encrypted backups are checked here, since only they are scanned from an unpacked
        // copy that the session cleans up.
        if (const std::string work = GetWorkFolder(); !work.empty() && IsInside(options.outputDir, work)) {
            PrintError("the output folder must not lie inside the work folder '" + work + "'");
            return kExitFailure;
        }
    }
    if (auto made = platform::CreateFolders(options.outputDir); !made) {
        PrintError("cannot create the output folder: " + made.error().message);
        return kExitFailure;
    }
    auto programFolder = platform::ProgramFolder();
    if (!programFolder) {
        PrintError(programFolder.error().message);
        return kExitFailure;
    }

    InterruptGuard interrupt;
    Session session(folder, encrypted);
    if (int status = ScanBackup(session, password); status >= 0) return status;
    // Results from a stopped scan are never exported.
    if (session.report.outcome != ScanOutcome::kFinished) {
        PrintError("the scan did not finish; nothing was exported");
        return kExitFailure;
    }

    CStatisticsObj& table = session.table;
    // With no --only, every category is wanted. Example: --only messages,camera-roll
    // --deleted-only leaves messages set to deleted-only, unchecks camera roll as a file category,
    // and unchecks every other category as unwanted.
    for (std::int32_t category = kFirstCategory; category <= kLastCategory; ++category) {
        const bool wanted = chosen.empty() || std::find(chosen.begin(), chosen.end(), category) != chosen.end();
        if (!wanted) {
            table.SetCategoryChecked(category, false);
        } else if (options.deletedOnly) {
            // Files are never deleted rows, so deleted-only leaves them out.
            if (IsFilterableCategory(category)) {
                table.SetDeletedOnly(category, true);
            } else {
                table.SetCategoryChecked(category, false);
            }
        }
    }

    CliExportObserver observer;
    // The inputs point into the session, which outlives the job because both are locals of this
    // function.
    ExportInputs inputs{&table, &session.results.messages, &session.results.whatsApp, session.engine.get(),
                        session.store.selectedSummary.displayName};
    CExportJob job(inputs, options.outputDir, &observer);
    const std::string templates = *programFolder + "template/";
    if (std::int32_t loaded = job.LoadTemplates(templates); loaded != kOk) {
        PrintError("cannot read the export templates in '" + templates + "': " + ResultText(loaded));
        return kExitFailure;
    }
    // The job is registered for interrupts only while Run executes, and it is cleared before the
    // job goes out of scope.
    SetInterruptibleJob(&job);
    const std::int32_t result = job.Run();
    SetInterruptibleJob(nullptr);
    observer.bar.Clear();

    for (const auto& line : observer.failures) PrintError("failed: " + line.path + ": " + line.status);
    const std::int32_t done = job.done(), failed = job.failed(), total = job.total();
    // Succeeded is done minus failed. Example: 10 done with 2 failed prints "8 succeeded, 2
    // failed."
    std::cout << (result == kStopped ? "Stopped after " : "Done: ") << done << " of " << total << " items, "
              << (done - failed) << " succeeded, " << failed << " failed.\n"
              << "Output folder: " << TerminalSafe(options.outputDir) << '\n';
    // A stopped run or any failed item exits with failure, even when most items were written.
    return result == kOk && failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace tarvell::cli
