// `tarvell scan` and `tarvell export` end to end, on the bundled sample
// backup and on small broken ones.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>

#include "fixture_builder.h"
#include "run_tarvell.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

namespace fs = std::filesystem;
using clitest::SampleBackup;
using clitest::Slurp;
using clitest::Snapshot;
using clitest::Tarvell;


// Concatenates every .html file under folder in directory-walk order; callers only search the
// result, so the order has no effect.
std::string AllHtml(const std::string& folder) {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".html") all += Slurp(entry.path());
    }
    return all;
}

TEST(CliScanTest, ScanAndExportTheSampleWithoutTouchingIt) {
    const std::string backup = SampleBackup();
    ASSERT_FALSE(backup.empty());
    // This snapshot is compared after the export at the end, proving the runs changed nothing in
    // the backup.
    const auto before = Snapshot(backup);
    fixtures::TempDir tmp;

    auto scan = Tarvell({"scan", backup});
    ASSERT_EQ(scan.status, 0) << scan.err;
    for (const char* category : {"Camera Roll", "Messages", "Contacts", "Call History", "Notes", "WhatsApp"}) {
        EXPECT_NE(scan.out.find(category), std::string::npos) << category;
    }

    auto json = Tarvell({"scan", backup, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["result"], "finished");
    int deletedMessages = 0;
    for (const auto& conversation : doc["categories"]["messages"]) {
        // Each message's deleted field is read as an int, so summing these fields counts the
        // deleted messages across all conversations.
        for (const auto& m : conversation["messages"]) deletedMessages += m["deleted"].get<int>();
    }
    EXPECT_GT(deletedMessages, 0);
    EXPECT_FALSE(doc["categories"]["camera_roll"].empty());

    const std::string out = tmp / "out";
    auto exported = Tarvell({"export", backup, "--out", out});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("0 failed"), std::string::npos) << exported.out;
    EXPECT_NE(exported.out.find(out), std::string::npos);
    // Export folder names differ from the scan's category names, e.g. "Message" and "CallHistory".
    for (const char* folder : {"Camera Roll", "Message", "Contacts", "CallHistory", "Notes"}) {
        EXPECT_TRUE(fs::is_directory(out + "/" + folder)) << folder;
    }
    // Texts from the backup never become markup in the documents.
    EXPECT_EQ(AllHtml(out).find("<script>alert"), std::string::npos);

    EXPECT_EQ(Snapshot(backup), before);
}

TEST(CliScanTest, OnlyAndDeletedOnlyChooseWhatIsWritten) {
    const std::string backup = SampleBackup();
    fixtures::TempDir tmp;
    const std::string onlyContacts = tmp / "contacts";
    auto run = Tarvell({"export", backup, "--out", onlyContacts, "--only", "contacts"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> top;
    // With a single entry expected, the unspecified order of the directory walk does not matter.
    for (const auto& entry : fs::directory_iterator(onlyContacts)) top.push_back(entry.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"Contacts"});

    const std::string deleted = tmp / "deleted";
    run = Tarvell({"export", backup, "--out", deleted, "--deleted-only"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(fs::exists(deleted + "/Camera Roll"));  // files are never deleted rows
    const std::string html = AllHtml(deleted);
    // A name that should only appear in the deleted contact's HTML.
    EXPECT_NE(html.find("Dora"), std::string::npos);       // the deleted contact
    EXPECT_EQ(html.find("Example Labs"), std::string::npos);  // a live contact's company
}

TEST(CliScanTest, BadBackupsAndOutputFoldersFailClearly) {
    fixtures::TempDir tmp;
    // A backup folder that has an Info.plist but no Manifest.mbdb.
    const std::string noManifest = tmp / "no-manifest";
    fs::create_directories(noManifest);
    std::ofstream(noManifest + "/Info.plist") << fixtures::InfoPlistXml({});

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const std::string sample = SampleBackup();
    // Status 1 means a bad backup or output folder, and 2 an unknown --only category.
    const Case cases[] = {
        {{"scan", noManifest}, 1, "Manifest.mbdb"},
        {{"scan", tmp / "missing"}, 1, "does not exist"},
        {{"export", noManifest, "--out", tmp / "out1"}, 1, "Manifest.mbdb"},
        {{"export", sample, "--out", sample + "/export"}, 1, "inside the backup"},
        {{"export", sample, "--out", noManifest + "/Info.plist/out"}, 1, "output folder"},
        {{"export", sample, "--out", tmp / "out2", "--only", "selfies"}, 2, "unknown category"},
    };
    for (const auto& c : cases) {
        auto run = Tarvell(c.args);
        EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1] << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // The refused export inside the sample must not have created its folder.
    EXPECT_FALSE(fs::exists(sample + "/export"));
}

}  // namespace
}  // namespace tarvell
