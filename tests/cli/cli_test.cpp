// End-to-end tests of the `tarvell` program: run it as a user or script
// would, and check what it prints and its exit status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/sha1_name.h"
#include "fixture_builder.h"
#include "run_tarvell.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

using clitest::Run;
using clitest::Tarvell;

// Builds a backup root under a fresh temporary folder, holding two fixture backups and one folder
// that is not a backup; the constructor writes everything, so each test that declares one gets its
// own copy.
struct TwoBackups {
    fixtures::TempDir dir;
    // Members initialise in declaration order, so dir exists before root and first are computed
    // from it.
    std::string root = dir / "Backup";
    // Kept as a member because tests pass it to the manifest command and compare it with the
    // folder that the JSON listing reports.
    std::string first = root + "/1111111111111111111111111111111111111111";
    TwoBackups() {
        fixtures::BackupBuilder a(first);
        a.info().displayName = "Ada's iPhone";
        a.AddFile("HomeDomain", "Library/SMS/sms.db", "SQLite format 3");
        a.AddDirectory("CameraRollDomain", "Media/DCIM");
        a.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "\xFF\xD8\xFF\xE0");
        a.Write();
        fixtures::BackupBuilder b(root + "/2222222222222222222222222222222222222222");
        b.info().displayName = "Bob's iPad";
        // An empty phone number lets the JSON listing be checked to report it as an empty string
        // rather than dropping the field.
        b.info().phoneNumber = "";
        b.AddFile("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", std::string(64, '\x9c'));
        b.Write();
        // A plain folder beside the two backups: the listing must skip it and explain why on
        // standard error, and the manifest command must reject it.
        std::filesystem::create_directories(root + "/not-a-backup");
    }
};

// Both flags must exit 0 and the help text must mention both subcommands; rfind at position 0
// checks that the version line starts with the program name.
TEST(CliTest, HelpAndVersion) {
    auto help = Tarvell({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("backups"), std::string::npos);
    EXPECT_NE(help.out.find("manifest"), std::string::npos);
    auto version = Tarvell({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tarvell ", 0), 0u);
    EXPECT_EQ(Tarvell({"manifest", "--help"}).status, 0);
}

// Each argument list is a usage mistake: nothing at all, an unknown command, a command missing its
// folder, an unknown flag. Each must exit 2, print nothing on standard output and start its error
// with the program's prefix.
TEST(CliTest, UsageErrorsExitWithTwoAndSayWhy) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"frobnicate"}, {"manifest"}, {"backups", "--bogus"}}) {
        // Labels a failing iteration by its first argument, or "(none)" for the empty list.
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        auto run = Tarvell(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err.rfind("tarvell: ", 0), 0u) << run.err;
    }
}

// Lists the same fixture twice, once as text and once as JSON, and checks the JSON fields of both
// backups, including Ada's folder path and Bob's empty phone number.
TEST(CliTest, BackupsListsSummariesAsTextAndJson) {
    TwoBackups fx;
    auto text = Tarvell({"backups", "--root", fx.root});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("Ada's iPhone"), std::string::npos);
    EXPECT_NE(text.out.find("2014-05-01"), std::string::npos);
    EXPECT_NE(text.err.find("not-a-backup"), std::string::npos);  // said why it is missing

    auto run = Tarvell({"backups", "--root", fx.root, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto doc = nlohmann::json::parse(run.out);
    // Exactly two entries: the non-backup folder is left out of the list rather than counted.
    ASSERT_EQ(doc["backups"].size(), 2u);
    const auto& ada = doc["backups"][0];
    EXPECT_EQ(ada["display_name"], "Ada's iPhone");
    EXPECT_EQ(ada["phone_number"], "+1 (555) 010-0199");
    EXPECT_EQ(ada["serial_number"], "F2LSAMPLE0001");
    EXPECT_EQ(ada["encrypted"], false);
    EXPECT_EQ(ada["folder"], fx.first);
    EXPECT_TRUE(ada["last_backup_date"].is_string());
    // The test expects Bob's backup second and marked encrypted.
    EXPECT_EQ(doc["backups"][1]["encrypted"], true);
    EXPECT_EQ(doc["backups"][1]["phone_number"], "");
}

// A root that does not exist is an error with status 1, while an existing folder holding no
// backups succeeds with an empty list.
TEST(CliTest, BackupsOnAMissingRootFails) {
    fixtures::TempDir dir;
    auto run = Tarvell({"backups", "--root", dir / "nowhere"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("does not exist"), std::string::npos);
    auto empty = Tarvell({"backups", "--root", dir.path(), "--json"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE(nlohmann::json::parse(empty.out)["backups"].empty());
}

// The first backup has three manifest records but only two are files; text output is one line per
// file (stored name, two spaces, domain and path) in manifest order.
TEST(CliTest, ManifestListsEntriesWithTheirStoredNames) {
    TwoBackups fx;
    auto text = Tarvell({"manifest", fx.first});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "3d0d7e5fb2ce288813306e4d4636395e047a3d28  HomeDomain-Library/SMS/sms.db\n" +
                  Sha1Name("CameraRollDomain-Media/DCIM/100APPLE/IMG_0001.JPG") +
                  "  CameraRollDomain-Media/DCIM/100APPLE/IMG_0001.JPG\n");

    auto run = Tarvell({"manifest", fx.first, "--json"});
    ASSERT_EQ(run.status, 0);
    auto doc = nlohmann::json::parse(run.out);
    // record_count counts all three records, the directory included, while entries holds only the
    // two files.
    EXPECT_EQ(doc["record_count"], 3);
    EXPECT_EQ(doc["truncated"], false);
    ASSERT_EQ(doc["entries"].size(), 2u);
    EXPECT_EQ(doc["entries"][0]["domain_path"], "HomeDomain-Library/SMS/sms.db");
    EXPECT_EQ(doc["entries"][0]["hashed_name"], "3d0d7e5fb2ce288813306e4d4636395e047a3d28");
}

// Four broken folders, each of which must fail with status 1, print nothing on standard output and
// name its own problem: missing, no manifest, only a Manifest.db, or a Manifest.mbdb that does not
// start like one.
TEST(CliTest, ManifestErrorsNameTheProblem) {
    TwoBackups fx;
    fixtures::TempDir dir;
    std::filesystem::create_directories(dir / "modern");
    std::ofstream(dir / "modern/Manifest.db") << "SQLite format 3";
    std::filesystem::create_directories(dir / "foreign");
    std::ofstream(dir / "foreign/Manifest.mbdb") << "not a manifest";
    struct Case {
        std::string folder;
        const char* says;
    };
    const Case cases[] = {
        {dir / "missing", "does not exist"},
        {fx.root + "/not-a-backup", "not an iTunes backup folder"},
        {dir / "modern", "iOS 10 or later"},
        {dir / "foreign", "not a backup manifest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        auto run = Tarvell({"manifest", c.folder});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.empty());
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

// The first name carries an escape sequence, a bell and an invalid 0xFF byte. Text output must
// show the control bytes as \x escapes and the 0xFF as the UTF-8 replacement character (EF BF BD),
// and the JSON must still parse.
TEST(CliTest, HostileManifestNamesCannotDriveTheTerminalOrBreakJson) {
    fixtures::TempDir dir;
    fixtures::BackupBuilder b(dir / "b");
    b.AddFile("HomeDomain", "evil\x1b]0;owned\x07\xFF.txt", "x");
    b.AddFile("HomeDomain", "Library/later.txt", "y");
    b.Write();
    // Cut the last record short: the entries before it still print.
    auto mbdb = dir / "b/Manifest.mbdb";
    // Dropping the final 3 bytes leaves the second record incomplete, so only the first entry is
    // listed, standard error mentions truncation, and the JSON reports truncated true with one
    // entry.
    std::filesystem::resize_file(mbdb, std::filesystem::file_size(mbdb) - 3);

    auto text = Tarvell({"manifest", dir / "b"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
    EXPECT_NE(text.out.find("evil\\x1B]0;owned\\x07\xEF\xBF\xBD.txt"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("truncated"), std::string::npos);

    auto json = Tarvell({"manifest", dir / "b", "--json"});
    ASSERT_EQ(json.status, 0);
    auto doc = nlohmann::json::parse(json.out);  // valid JSON despite the 0xFF byte
    EXPECT_EQ(doc["truncated"], true);
    EXPECT_EQ(doc["entries"].size(), 1u);
}

// Lists the sample root, takes its only backup folder, and checks that every manifest entry names
// a file that exists under that folder.
TEST(CliTest, TheShippedSampleBackupReads) {
    auto run = Tarvell({"backups", "--root", TARVELL_SAMPLE_ROOT, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["backups"].size(), 1u);
    std::string folder = doc["backups"][0]["folder"];
    auto manifest = Tarvell({"manifest", folder, "--json"});
    ASSERT_EQ(manifest.status, 0) << manifest.err;
    auto entries = nlohmann::json::parse(manifest.out)["entries"];
    EXPECT_GE(entries.size(), 5u);
    for (const auto& e : entries)
        EXPECT_TRUE(std::filesystem::exists(folder + "/" + e["hashed_name"].get<std::string>()))
            << e["domain_path"];
}

}  // namespace
}  // namespace tarvell

namespace tarvell {
namespace {

// Finds the sample backup folder through the program's own JSON listing and appends the stored
// name; each call runs the program once more.
std::string SampleFile(const char* hashedName) {
    auto run = Tarvell({"backups", "--root", TARVELL_SAMPLE_ROOT, "--json"});
    std::string folder = nlohmann::json::parse(run.out)["backups"][0]["folder"];
    return folder + "/" + hashedName;
}

// Carving the message table must give 8 rows, each with every listed key, and exactly one of them
// marked deleted, counted by summing the 0 or 1 deleted flags.
TEST(CliCarveTest, FixedTablesGiveLiveAndDeletedRows) {
    auto run = Tarvell({"carve", SampleFile("3d0d7e5fb2ce288813306e4d4636395e047a3d28"), "--table", "message", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto rows = nlohmann::json::parse(run.out)["rows"];
    ASSERT_EQ(rows.size(), 8u);
    int deleted = 0;
    for (const auto& r : rows) {
        for (const char* key : {"deleted", "is_from_me", "row_id", "handle_id", "date", "handle", "contact_name", "text",
                                "attachment"})
            EXPECT_TRUE(r.contains(key)) << key;
        deleted += r["deleted"].get<int>();
    }
    EXPECT_EQ(deleted, 1);

    auto csv = Tarvell({"carve", SampleFile("31bb7ba8914766d4ba40d6dfb6113c8b614be442"), "--table",
                        "ABPersonFullTextSearch_content", "--csv"});
    ASSERT_EQ(csv.status, 0);
    // CSV output starts with the header row and ends lines with CR LF; the deleted contact's row
    // begins with 1 and leaves its empty columns empty.
    EXPECT_EQ(csv.out.rfind("deleted,email,address,social,url,phone,company,name\r\n", 0), 0u);
    EXPECT_NE(csv.out.find("1,,,,,+15550100177 5550100177 ,,Dora Deleted\r\n"), std::string::npos) << csv.out;
}

// A table without a fixed layout is carved from the database's own schema; text output is
// tab-separated, and its header puts deleted and row_id before the table's columns.
TEST(CliCarveTest, OtherTablesAreCarvedFromTheirSchema) {
    auto run = Tarvell({"carve", SampleFile("3d0d7e5fb2ce288813306e4d4636395e047a3d28"), "--table", "chat"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("deleted\trow_id\tROWID\tguid\tstyle", 0), 0u) << run.out;
    auto missing = Tarvell({"carve", SampleFile("3d0d7e5fb2ce288813306e4d4636395e047a3d28"), "--table", "nosuch"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no ordinary table named 'nosuch'"), std::string::npos);
}

// Dumping messages writes CSV to the named file instead of standard output; the case table then
// sorts mistakes into usage errors (2) and file problems (1).
TEST(CliCarveTest, RowDumpsAndErrors) {
    fixtures::TempDir dir;
    auto dump = Tarvell({"carve", SampleFile("3d0d7e5fb2ce288813306e4d4636395e047a3d28"), "--dump-messages",
                         dir / "sms.csv"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    std::ifstream f(dir / "sms.csv");
    std::string all((std::istreambuf_iterator<char>(f)), {});
    EXPECT_NE(all.find("9,\"39D52D56-C9A5-358D-0DC3-000000000009\""), std::string::npos) << all;

    // A text file that is not a database, for the cases that must reject the file itself.
    std::ofstream(dir / "text.db") << "not a database";
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    // With the unreadable text file, a call layout still yields the file error with status 1,
    // while the same layout on the sample file that it does not fit is a usage error with status
    // 2.
    const Case cases[] = {
        {{"carve", dir / "missing.db", "--table", "message"}, 1, "does not exist"},
        {{"carve", dir / "text.db", "--table", "message"}, 1, "not an SQLite 3 database"},
        {{"carve", dir / "text.db"}, 2, "needs --table"},
        {{"carve", dir / "text.db", "--table", "call", "--call-layout", "1"}, 1, "not an SQLite"},
        {{"carve", SampleFile("2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca"), "--table", "call", "--call-layout", "1"},
         2, "does not fit"},
        {{"carve", dir / "text.db", "--table", "message", "--dump-messages", "x"}, 2, "excludes"},
    };
    for (const auto& c : cases) {
        // The trace joins the file argument and the expected message, so a failing case can be
        // told apart from the others.
        SCOPED_TRACE(c.args[1] + " " + c.says);
        auto run = Tarvell(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace tarvell

namespace tarvell {
namespace {

// Reads messages with an address book supplying contact names and reads notes as text. A reader of
// the wrong category must fail with 1, an unknown category must be a usage error with 2, and
// detection must report one result per file in argument order.
TEST(CliReadTest, ReadersAndDetectionOnTheSampleBackup) {
    std::string sms = SampleFile("3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    std::string ab = SampleFile("31bb7ba8914766d4ba40d6dfb6113c8b614be442");
    auto run = Tarvell({"read", sms, "--category", "messages", "--addressbook", ab, "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["conversations"].size(), 3u);
    EXPECT_EQ(doc["conversations"][0]["messages"][0]["contact_name"], "Ada Example");

    auto text = Tarvell({"read", SampleFile("ca3bc056d4da0bbf88b5fb3be254f3b7147e639c"), "--category", "notes"});
    ASSERT_EQ(text.status, 0);
    // Notes print as a "== " title line followed by the note's lines.
    EXPECT_NE(text.out.find("== Shopping\nFlour\nEggs\nButter & sugar\n"), std::string::npos) << text.out;

    auto wrong = Tarvell({"read", sms, "--category", "whatsapp"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("no WhatsApp message table"), std::string::npos);
    EXPECT_EQ(Tarvell({"read", sms, "--category", "photos"}).status, 2);

    auto detect = Tarvell({"detect", SampleFile("c8ada38b9acf7368c6647be1c353dc68ed2c7741"), sms, "--json"});
    ASSERT_EQ(detect.status, 0) << detect.err;
    auto files = nlohmann::json::parse(detect.out)["files"];
    EXPECT_EQ(files[0]["extension"], "png");
    EXPECT_EQ(files[0]["class"], "image");
    // The second file, the SMS database, must come back as not recognised.
    EXPECT_EQ(files[1]["recognised"], false);
    EXPECT_EQ(Tarvell({"detect", "/nonexistent/file"}).status, 1);
}

}  // namespace
}  // namespace tarvell
