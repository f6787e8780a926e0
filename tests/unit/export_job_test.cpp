// The export job over an item table: what it writes where, what it counts,
// and how it stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/file_copy.h"
#include "export/export_job.h"
#include "null_engine.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

namespace fs = std::filesystem;

// Copies through the engines' real file copy; everything else is unused by
// the job or answered with an empty row dump.
class CopyingEngine final : public fixtures::NullEngine {
public:
    // Forwards to the real copy, so copy results come from real files in the sandbox.
    std::int32_t ExportFile(const std::string& source, const std::string& destination, CopyProgressCallback callback,
                            void* userData) override {
        return CopyForExport(source, destination, callback, userData);
    }
    // The row dumps only need to leave a file behind.
    std::int32_t ExportMessagesCsv(const std::string& path) override { return Touch(path); }
    std::int32_t ExportContactsCsv(const std::string& path) override { return Touch(path); }

private:
    static std::int32_t Touch(const std::string& path) {
        std::ofstream(path) << "row dump\n";
        return 0;
    }
};

class Recorder final : public ExportObserver {
public:
    void OnProgress(std::int32_t, const std::string&, std::int32_t, std::int32_t, std::int32_t) override {}
    // Calling Stop from inside OnItemDone raises the stop while the walk is still running.
    void OnItemDone(const ExportDetailLine& line) override {
        lines.push_back(line);
        if (stopAfter > 0 && static_cast<int>(lines.size()) == stopAfter) job->Stop();
    }
    std::vector<ExportDetailLine> lines;
    // 0 never stops; otherwise this is the count of finished items at which to stop.
    int stopAfter = 0;
    CExportJob* job = nullptr;
};

constexpr const char* kStamp = "20140501134510";

struct ExportFixture {
    fixtures::TempDir dir;
    std::string backup = dir / "backup";
    std::string out = dir / "out";
    ScanResults results;
    CStatisticsObj table;
    CopyingEngine engine;
    Recorder recorder;

    ExportFixture() { fs::create_directories(backup); }

    std::string Source(const std::string& name, const std::string& bytes) {
        std::ofstream(backup + "/" + name, std::ios::binary) << bytes;
        return backup + "/" + name;
    }
    void Fill() {
        // Adds every scan step, so each filled result list becomes rows of the table.
        for (std::size_t i = 0; i < kScanStepCount; ++i) AddStepToTable(table, static_cast<ScanStep>(i), results);
    }
    // Templates are loaded before Run, and the fixed stamp lets tests spell out document paths.
    std::int32_t Run(CExportJob& job) {
        EXPECT_EQ(job.LoadTemplates(TARVELL_TEMPLATE_DIR), 0);
        return job.Run(kStamp);
    }
    ExportInputs Inputs() { return {&table, &results.messages, &results.whatsApp, &engine, "Sample iPhone"}; }
};

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(ExportJobTest, CopiesFilesUnderUniqueSafeNamesAndCountsEveryItem) {
    ExportFixture f;
    // Two camera roll items share a name, so the second is written as IMG_0001(1).JPG.
    f.results.cameraRoll = {{4, "IMG_0001.JPG", f.Source("a", "AAAA")},
                            {2, "IMG_0001.JPG", f.Source("b", "BB")},
                            {0, "EMPTY.JPG", f.Source("c", "")},  // an empty file is still done
                            {3, "../../escape.JPG", f.Source("d", "DDD")}};
    f.results.appVideos["../evil"] = {{5, "../evil", "CLIP.MOV", f.Source("e", "EEEEE")}};
    f.Fill();
    CExportJob job(f.Inputs(), f.out, &f.recorder);
    EXPECT_EQ(f.Run(job), 0);

    EXPECT_EQ(Slurp(f.out + "/Camera Roll/IMG_0001.JPG"), "AAAA");
    EXPECT_EQ(Slurp(f.out + "/Camera Roll/IMG_0001(1).JPG"), "BB");
    EXPECT_TRUE(fs::exists(f.out + "/Camera Roll/EMPTY.JPG"));
    // Five items: four camera roll files and one app video, all done with none failed.
    EXPECT_EQ(job.total(), 5);
    EXPECT_EQ(job.done(), 5);
    EXPECT_EQ(job.failed(), 0);
    // Names from the backup never lead out of the output folder.
    for (const auto& entry : fs::recursive_directory_iterator(f.dir.path())) {
        const std::string path = entry.path().string();
        // Every entry must lie under the output or the backup folder.
        EXPECT_TRUE(path.rfind(f.out, 0) == 0 || path.rfind(f.backup, 0) == 0) << path;
    }
    EXPECT_FALSE(fs::exists(f.dir / "escape.JPG"));
    for (const auto& line : f.recorder.lines) EXPECT_EQ(line.status, "Success") << line.path;
}

TEST(ExportJobTest, TableRowsShareTheirDocumentAndFilteredItemsStayOut) {
    ExportFixture f;
    f.results.contacts.resize(3);
    f.results.contacts[0].name = "Ada";
    f.results.contacts[1].name = "Grace";
    f.results.contacts[2].name = "Dora";
    f.results.contacts[2].deleted = 1;
    f.results.notes.resize(2);
    f.results.notes[1].deleted = 1;
    f.Fill();
    f.table.SetDeletedOnly(kCategoryNotes, true);  // hides the live note
    CExportJob job(f.Inputs(), f.out, &f.recorder);
    EXPECT_EQ(f.Run(job), 0);

    // Four items: three contacts, the deleted one included, plus the deleted note. SetDeletedOnly
    // hides the live note.
    EXPECT_EQ(job.total(), 4);
    EXPECT_EQ(job.done(), 4);
    const std::string contacts = f.out + "/Contacts/" + kStamp + "/Contacts.html";
    ASSERT_EQ(f.recorder.lines.size(), 4u);
    // All three contact rows name the same Contacts.html.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.recorder.lines[static_cast<std::size_t>(i)].path, contacts);
    EXPECT_NE(Slurp(contacts).find("Grace"), std::string::npos);
    EXPECT_TRUE(fs::exists(f.out + "/Contacts/" + kStamp + "/Contacts.csv"));
    EXPECT_TRUE(fs::exists(f.out + "/Notes/Notes_" + std::string(kStamp) + ".html"));
}

TEST(ExportJobTest, AFailedItemIsReportedAndTheJobGoesOn) {
    ExportFixture f;
    f.results.attachments = {{0, 3, "X.JPG", f.Source("x", "XXX")}};
    f.results.cameraRoll = {{3, "Y.JPG", f.Source("y", "YYY")}, {3, "MISSING.JPG", f.backup + "/gone"}};
    f.Fill();
    // A file where the attachments folder should be: that copy cannot be made.
    fs::create_directories(f.out);
    // A plain file takes the attachments folder's name, so that copy fails while the job goes on.
    std::ofstream(f.out + "/Message Attachments") << "in the way";
    CExportJob job(f.Inputs(), f.out, &f.recorder);
    EXPECT_EQ(f.Run(job), 0);

    // done counts failures too: three items were tried, and the blocked attachment and the missing
    // source failed.
    EXPECT_EQ(job.done(), 3);
    EXPECT_EQ(job.failed(), 2);
    EXPECT_EQ(Slurp(f.out + "/Camera Roll/Y.JPG"), "YYY");
    int failures = 0;
    for (const auto& line : f.recorder.lines) {
        if (!line.failed) continue;
        ++failures;
        EXPECT_NE(line.status, "Success");
        EXPECT_FALSE(line.status.empty());
    }
    EXPECT_EQ(failures, 2);
}

TEST(ExportJobTest, AStopEndsTheWalkAtTheItemInWork) {
    ExportFixture f;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "IMG_" + std::to_string(i) + ".JPG";
        f.results.cameraRoll.push_back({3, name, f.Source(name, "ZZZ")});
    }
    f.results.contacts.resize(1);
    f.Fill();
    CExportJob job(f.Inputs(), f.out, &f.recorder);
    f.recorder.job = &job;
    f.recorder.stopAfter = 2;
    // After the stop, Run returns 2, and only the two items reported before it count as done.
    EXPECT_EQ(f.Run(job), 2);

    EXPECT_EQ(job.done(), 2);
    EXPECT_TRUE(job.finished());
    // The third camera item is never copied, and the contacts documents are not written.
    EXPECT_FALSE(fs::exists(f.out + "/Camera Roll/IMG_2.JPG"));
    EXPECT_FALSE(fs::exists(f.out + "/Contacts"));
}

TEST(ExportJobTest, ResultTextsAreWords) {
    EXPECT_EQ(ResultText(0), "Success");
    // Codes 28 and 2 give the standard errno texts.
    EXPECT_EQ(ResultText(28), "No space left on device");
    EXPECT_EQ(ResultText(2), "No such file or directory");  // from the output side, never a stop
    EXPECT_NE(ResultText(87).find("missing"), std::string::npos);  // the program's code, not errno 87
}

}  // namespace
}  // namespace tarvell
