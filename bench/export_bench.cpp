// The export job alone, timed in process: one scan of a backup, then the
// media categories exported REPS times into fresh folders. The command-line
// export also scans every database first, which a floor of plain copies
// does not; this measures the part that is like for like with `cp`.
//
//   export_bench BACKUP_DIR OUT_BASE TEMPLATE_DIR [REPS]
//
// Prints one line: "files BYTES_TOTAL median_seconds min_seconds".
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "backup/backup_store.h"
#include "backup/backup_summary.h"
#include "engine/recovery_engine.h"
#include "engine/scan_runner.h"
#include "engine/statistics.h"
#include "export/export_job.h"

namespace {

using namespace tarvell;

class Quiet final : public ExportObserver {
public:
    void OnProgress(std::int32_t, const std::string&, std::int32_t, std::int32_t, std::int32_t) override {}
    void OnItemDone(const ExportDetailLine& line) override {
        if (line.failed) ++failures;
    }
    int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: export_bench BACKUP_DIR OUT_BASE TEMPLATE_DIR [REPS]\n";
        return 2;
    }
    const std::string backup = argv[1];
    const std::string outBase = argv[2];
    const std::string templates = argv[3];
    const int reps = argc > 4 ? std::max(1, std::stoi(argv[4])) : 3;

    CBackupStore store(std::filesystem::path(backup).parent_path().string());
    BackupSummary summary;
    (void)ReadBackupSummary(backup, summary);
    summary.folder = backup;
    SelectBackup(summary, store);
    auto engine = CreateRecoveryEngine(kLocalBackupEngine, EngineSource{&store, nullptr});
    ScanResults results;
    CStatisticsObj table;
    const ScanReport report = RunScan(*engine, {}, results, [&](ScanStep step, std::int32_t, ScanResults& r) {
        AddStepToTable(table, step, r);
    });
    if (report.outcome != ScanOutcome::kFinished) {
        std::cerr << "export_bench: the scan did not finish (" << report.prepareResult << ")\n";
        return 1;
    }
    for (std::int32_t c : {kCategoryMessages, kCategoryContacts, kCategoryCallHistory, kCategoryNotes,
                           kCategoryWhatsApp}) {
        table.SetCategoryChecked(c, false);
    }

    std::vector<double> seconds;
    std::uint64_t bytes = 0;
    std::int32_t files = 0;
    for (int rep = 0; rep <= reps; ++rep) {  // the first run only warms the caches
        const std::string out = outBase + "/" + std::to_string(rep);
        std::filesystem::remove_all(out);
        Quiet quiet;
        CExportJob job(ExportInputs{&table, &results.messages, &results.whatsApp, engine.get(), "bench"}, out,
                       &quiet);
        if (job.LoadTemplates(templates) != 0) {
            std::cerr << "export_bench: no templates in " << templates << '\n';
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        job.Run("20140501000000");
        const auto stop = std::chrono::steady_clock::now();
        if (quiet.failures != 0 || job.done() != job.total()) {
            std::cerr << "export_bench: " << quiet.failures << " failures, " << job.done() << " of " << job.total()
                      << '\n';
            return 1;
        }
        files = job.done();
        bytes = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
            if (e.is_regular_file()) bytes += e.file_size();
        }
        std::filesystem::remove_all(out);
        if (rep > 0) seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    std::cout << files << ' ' << bytes << ' ' << seconds[seconds.size() / 2] << ' ' << seconds.front() << '\n';
    return 0;
}
