// The local-backup engine over small synthetic backups: every category of a
// whole scan, Prepare's outcomes, missing databases, stopping, the WhatsApp
// database choice, size rules, and the engine's copies and text exports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

#include "backup/backup_store.h"
#include "engine/backup_scan.h"
#include "engine/chat_text.h"
#include "engine/file_copy.h"
#include "engine/recovery_engine.h"
#include "engine/scan_runner.h"
#include "fixture_builder.h"
#include "platform/status_codes.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

namespace fs = std::filesystem;
using fixtures::AppleSeconds;
using fixtures::BackupBuilder;
using fixtures::FixtureDatabase;
using fixtures::SolidPng;
using fixtures::TempDir;

// Builds small synthetic backups with BackupBuilder and FixtureDatabase, selects each into a
// CBackupStore, and drives the local-backup engine either through RunScan or through its Prepare
// and Scan methods one at a time. The checks cover results, progress reports, and that the backup
// folder's bytes are unchanged. EngineScanTest owns a TempDir and a store rooted under it, and the
// engine reads and writes that same store_, so tests inspect store_ fields after engine calls.
// Where Scan methods are called singly, tests call Prepare first, which fills store_.manifest.
// Copy and chat-text writers are called directly, and RecordCopy logs each (percent, code, path)
// report they make.
constexpr std::int64_t kBase = 1398951910;  // 2014-05-01 13:45:10 UTC

// A path that cannot be opened gives an empty string, because the failed stream yields an empty
// iterator range. Binary mode keeps NUL bytes and CR bytes exactly as stored.
std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The temporary stream truncates any existing file and closes at the end of the statement, so a
// following Slurp sees the bytes. A failure to open is silent.
void Spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every file under `folder` with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    // Keys are full paths, so comparing two snapshots catches added, removed or changed files.
    // Directories themselves are not recorded.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[e.path().string()] = Slurp(e.path().string());
    return files;
}

std::string Wave(std::size_t size = 600) {
    // The explicit length 16 is needed because the header holds NUL bytes, which a plain C-string
    // constructor would stop at. resize then pads with zeros up to `size`, so the engine sees a
    // sound header on a file long enough to classify.
    std::string b = std::string("RIFF\0\0\0\0WAVEfmt ", 16);
    b.resize(size, '\0');
    return b;
}

// ---- category databases ----------------------------------------------------

std::string Guid(int n) {
    char buf[40];
    // The number is zero-padded to 12 digits, so Guid(3) ends in 000000000003. The 24-character
    // prefix plus 12 digits plus the terminator is 37 bytes, which fits in buf.
    std::snprintf(buf, sizeof buf, "5A3F0C1E-8B2D-4E6F-9A7B-%012d", n);
    return buf;
}

void MakeMessages(const std::string& path) {
    FixtureDatabase db(path);
    db.Exec("PRAGMA secure_delete=OFF");  // deleted rows stay in the file, as on a phone
    db.ApplySchema("sms_ios6.sql");
    // The handles get ROWIDs 1 and 2 in insertion order, and the `handle` values in the rows below
    // refer to them.
    db.Insert("handle", {{"id", std::string("+15550100101")}, {"service", std::string("SMS")}});
    db.Insert("handle", {{"id", std::string("grace@example.com")}, {"service", std::string("iMessage")}});
    const struct {
        std::int64_t handle, minutes;
        const char* text;
    } rows[] = {
        {1, 0, "Are we still on for the bakery at noon?"},
        {1, 2, "Yes! See you there."},
        {2, 50, "This one was deleted on the phone and comes back."},
        {1, 5, "Bring the recipe book, please."},
        {2, 60, "The slides for Monday are in the shared folder."},
        {2, 64, "Thanks, I'll read them tonight."},
    };
    // ++n numbers the guids 1 to 6 in the same order as the ROWIDs, so ROWID 3 is the minute-50
    // row for handle 2. Each date is AppleSeconds of kBase plus minutes times 60; for example, 64
    // minutes gives kBase + 3840.
    int n = 0;
    for (const auto& r : rows)
        db.Insert("message", {{"guid", Guid(++n)}, {"text", std::string(r.text)}, {"handle_id", r.handle},
                              {"date", AppleSeconds(kBase + r.minutes * 60)},
                              {"account_guid", std::string("0E6C2A8B-1D3F-4A5C-8E7D-9F0B1C2D3E4F")}});
    // This leaves five live rows, and the highest ROWID is still 6. The whole scan expects handle
    // 2's conversation to be flagged deleted and expects store_.messageRowIdMark to be 6.
    db.Exec("DELETE FROM message WHERE ROWID = 3");
}

void MakeAddressBook(const std::string& path) {
    FixtureDatabase db(path);
    db.ApplySchema("addressbook_ios7_inferred.sql");
    // c15Phone holds space-separated numbers with a trailing space. Ada's row lists +15550100101
    // with and without its leading part, and the whole scan expects the call to that number to be
    // named Ada.
    db.Insert("ABPersonFullTextSearch_content",
              {{"c0First", std::string("Ada")}, {"c15Phone", std::string("+15550100101 5550100101 ")}});
    db.Insert("ABPersonFullTextSearch_content",
              {{"c0First", std::string("Grace")}, {"c15Phone", std::string("+15550100102 ")}});
}

void MakeCalls(const std::string& path) {
    FixtureDatabase db(path);
    db.ApplySchema("callhistory_old.sql");
    // Call dates are stored as raw kBase seconds, not passed through AppleSeconds as message dates
    // are. The second call goes to a number that has no contact and lasts zero seconds.
    db.Insert("call", {{"address", std::string("+15550100101")}, {"date", kBase}, {"duration", std::int64_t{60}}});
    db.Insert("call", {{"address", std::string("+15550100177")}, {"date", kBase + 60}, {"duration", std::int64_t{0}}});
}

void MakeNotes(const std::string& path) {
    // Bodies in the iOS 6 layout, note rows in the 19-column layout the
    // reader uses (id 11, date 13, title 14).
    FixtureDatabase db(path);
    db.ApplySchema("notes_ios6.sql");
    // The schema's own ZNOTE is replaced by a 19-column positional table, so InsertAt's positions
    // land where the reader looks.
    db.Exec("DROP TABLE ZNOTE");
    db.CreatePositionalTable("ZNOTE", 19);
    db.InsertAt("ZNOTE", {{11, std::int64_t{1}}, {13, kBase}, {14, std::string("Shopping")}});
    // ZOWNER 1 ties the body to the note whose id, at position 11, is 1.
    db.Insert("ZNOTEBODY", {{"ZOWNER", std::int64_t{1}}, {"ZCONTENT", std::string("Flour<br>Eggs")}});
}

// One chat with Ada holding one message, in the 28-column era's positions
// (sessions 20 columns, members 11).
void MakeWhatsApp(const std::string& path, const std::string& text) {
    FixtureDatabase db(path);
    db.CreatePositionalTable("ZWACHATSESSION", 20);
    db.CreatePositionalTable("ZWAGROUPMEMBER", 11);
    db.CreatePositionalTable("ZWAMESSAGE", 28);
    // Position 16 holds the chat address and position 18 holds the name that the whole scan
    // expects as chatTitle.
    db.InsertAt("ZWACHATSESSION", {{16, std::string("15550100101@s.whatsapp.net")}, {18, std::string("Ada")}});
    // Position 14 set to 1 links the message to the chat row, and the scans key the result map by
    // 1. The date at position 20 is written as a double, and the text is written at position 26.
    db.InsertAt("ZWAMESSAGE", {{14, std::int64_t{1}}, {20, static_cast<double>(AppleSeconds(kBase))},
                               {10, std::int64_t{0}}, {26, text}});
}

// ---- fixture ---------------------------------------------------------------

struct Reports {
    // Every percent is kept in the order it arrives, so tests can compare the whole sequence.
    std::vector<std::int32_t> percents;
    std::optional<std::int32_t> stopAbove;  // answer 2 to any report above this
};

std::int32_t Record(void* user, std::int32_t percent) {
    auto* r = static_cast<Reports*>(user);
    r->percents.push_back(percent);
    // Only a report strictly above stopAbove is stopped. With stopAbove 12, the reports 0, 1 and
    // 12 get kOk, and the first report of 13 or more gets kStopped.
    return r->stopAbove && percent > *r->stopAbove ? kStopped : kOk;
}

class EngineScanTest : public testing::Test {
protected:
    // Builds a database in a scratch file and stores it in the backup.
    template <typename Make, typename... Args>
    std::string AddDatabase(BackupBuilder& backup, const std::string& domain, const std::string& path, Make make,
                            const Args&... args) {
        // Each database reuses one scratch path, and the file is removed after it is copied in.
        // This means the next `make` starts with no file at that path.
        std::string scratch = dir_ / "scratch.db";
        make(scratch, args...);
        // The returned name is the hashed file name inside the backup folder. The size test uses
        // it to resize the stored copy.
        std::string hashed = backup.AddFileFrom(domain, path, scratch);
        fs::remove(scratch);
        return hashed;
    }

    // Makes `folder` the store's chosen backup and an engine on it.
    std::unique_ptr<IDravikParse> Engine(const std::string& folder, Reports* reports, std::uint8_t encrypted = 0) {
        BackupSummary summary;
        summary.folder = folder;
        // The backup folder and its encrypted flag are the only summary fields set, and
        // SelectBackup's result is discarded.
        summary.encrypted = encrypted;
        (void)SelectBackup(summary, store_);
        // The engine's source is store_, so its Prepare and scans fill the same store the tests
        // inspect afterwards.
        auto engine = CreateRecoveryEngine(kLocalBackupEngine, EngineSource{&store_, nullptr});
        // With a null `reports`, no callback is installed at all.
        if (reports) engine->SetProgressCallback(&Record, reports);
        return engine;
    }

    // A backup with something in every category.
    std::string FullBackup() {
        BackupBuilder b(dir_ / "full");
        AddDatabase(b, "HomeDomain", "Library/SMS/sms.db", MakeMessages);
        AddDatabase(b, "HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", MakeAddressBook);
        AddDatabase(b, "WirelessDomain", "Library/CallHistory/call_history.db", MakeCalls);
        AddDatabase(b, "HomeDomain", "Library/Notes/notes.sqlite", MakeNotes);
        // The file names pair with content on purpose. IMG_0003.MOV is too short to classify, so
        // it is left out. notes.txt is 600 bytes of text, not media. empty.png is empty. The
        // .jpeg, .JPG and .gif files all hold PNG bytes, and "song" holds a wave header.
        b.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.PNG", SolidPng(16, 16, 1, 2, 3));
        b.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/img_0001.JPG", SolidPng(20, 16, 1, 2, 3));
        b.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0003.MOV", "too short to tell");
        b.AddFile("MediaDomain", "Media/PhotoStreamsData/77/100APPLE/IMG_5000.JPG", SolidPng(16, 20, 4, 5, 6));
        b.AddFile("MediaDomain", "Library/SMS/Attachments/1a/10/IMG_0100.jpeg", SolidPng(24, 16, 7, 8, 9));
        b.AddFile("MediaDomain", "Library/SMS/Attachments/1a/11/notes.txt", std::string(600, 't'));
        b.AddFile("AppDomain-com.example.notes", "Documents/pic.gif", SolidPng(16, 24, 1, 1, 1));
        b.AddFile("AppDomain-com.example.notes", "Documents/empty.png", "");
        b.AddFile("AppDomain-com.example.player", "Documents/song", Wave());
        b.AddFile("AppDomain-net.whatsapp.WhatsApp", "Library/Media/155/a/photo.jpg", SolidPng(24, 24, 2, 2, 2));
        AddDatabase(b, "AppDomain-net.whatsapp.WhatsApp", "Documents/ChatStorage.sqlite", MakeWhatsApp,
                    std::string("hello from WhatsApp"));
        b.Write();
        return b.folder();
    }

    template <typename List>
    static std::vector<std::string> Names(const List& items) {
        std::vector<std::string> names;
        for (const auto& i : items) names.push_back(i.name);
        return names;
    }

    // dir_ is declared before store_ and so is constructed first, which store_'s initializer needs
    // because it builds a path under dir_.
    TempDir dir_;
    CBackupStore store_{dir_ / "no-root"};
};

TEST(EngineCreationTest, OnlyALocalEngineOnAStore) {
    TempDir dir;
    CBackupStore store(dir.path());
    auto engine = CreateRecoveryEngine(kLocalBackupEngine, EngineSource{&store, nullptr});
    ASSERT_NE(engine, nullptr);
    // IsLocalBackup(0) is true and Reserved(7) returns kOk, checked on an engine over an empty
    // store.
    EXPECT_TRUE(engine->IsLocalBackup(0));
    EXPECT_EQ(engine->Reserved(7), kOk);
    // Only kLocalBackupEngine given a non-null store yields an engine. An empty source,
    // kDeviceEngine, or the value 2 each give nullptr.
    EXPECT_EQ(CreateRecoveryEngine(kLocalBackupEngine, EngineSource{}), nullptr);
    EXPECT_EQ(CreateRecoveryEngine(kDeviceEngine, EngineSource{&store, nullptr}), nullptr);
    EXPECT_EQ(CreateRecoveryEngine(2, EngineSource{&store, nullptr}), nullptr);
}

TEST_F(EngineScanTest, WholeScanFindsEveryCategoryAndLeavesTheBackupAlone) {
    const std::string folder = FullBackup();
    // Taken before the engine exists, so the final comparison covers both the scan and the exports
    // that follow it.
    const auto before = Snapshot(folder);
    Reports reports;
    auto engine = Engine(folder, &reports);
    ScanResults results;
    ScanReport report = RunScan(*engine, "", results);

    EXPECT_EQ(report.outcome, ScanOutcome::kFinished);
    // Each step must both run and return kOk; SCOPED_TRACE names the failing step.
    for (std::size_t i = 0; i < kScanStepCount; ++i) {
        SCOPED_TRACE(ScanStepName(static_cast<ScanStep>(i)));
        EXPECT_TRUE(report.ran[i]);
        EXPECT_EQ(report.stepResults[i], kOk);
    }
    // The bar only rises, step by step, to the sum of the shares.
    EXPECT_TRUE(std::is_sorted(reports.percents.begin(), reports.percents.end()));
    EXPECT_EQ(reports.percents.front(), 0);
    EXPECT_EQ(reports.percents.back(), 98);

    // Photos keep their own names and are sorted without regard to case; an
    // unrecognised file is left out.
    EXPECT_EQ(Names(results.cameraRoll), (std::vector<std::string>{"img_0001.JPG", "IMG_0002.PNG"}));
    // Index 1 is IMG_0002.PNG, and the check is that its listed path reads back as the exact bytes
    // stored.
    EXPECT_EQ(results.cameraRoll[1].size, SolidPng(16, 16, 1, 2, 3).size());
    EXPECT_EQ(Slurp(results.cameraRoll[1].path), SolidPng(16, 16, 1, 2, 3));
    EXPECT_EQ(Names(results.photoStream), (std::vector<std::string>{"IMG_5000.JPG"}));

    ASSERT_EQ(results.messages.size(), 2u);
    // Handle 1 has three live messages, at minutes 0, 2 and 5.
    EXPECT_EQ(results.messages.at(1).size(), 3u);
    ASSERT_EQ(results.conversations.size(), 2u);
    EXPECT_EQ(results.conversations[0].contactName, "Ada");
    EXPECT_EQ(results.conversations[0].deleted, 0);
    EXPECT_EQ(results.conversations[1].handle, "grace@example.com");
    EXPECT_EQ(results.conversations[1].deleted, 1);  // its deleted message came back
    // The conversation shows the text of its latest message, the one at minute 64.
    EXPECT_EQ(results.conversations[1].text, "Thanks, I'll read them tonight.");

    ASSERT_EQ(results.attachments.size(), 1u);  // the text file is not media
    // The name keeps the stem but takes its extension from the content: the .jpeg holding PNG
    // bytes becomes .PNG.
    EXPECT_EQ(results.attachments[0].name, "IMG_0100.PNG");
    EXPECT_EQ(results.contacts.size(), 2u);
    ASSERT_EQ(results.calls.size(), 2u);
    EXPECT_EQ(results.calls[0].name, "Ada");
    ASSERT_EQ(results.notes.size(), 1u);
    EXPECT_EQ(results.notes[0].title, "Shopping");

    // WhatsApp's media go to its own list, never among the app media; the
    // empty file is not recognised.
    ASSERT_EQ(results.appMedia.size(), 2u);
    // The app label is what follows "AppDomain-com." in the domain. appMedia[0] is the gif stem
    // with a .PNG extension, found from its PNG content.
    EXPECT_EQ(results.appMedia[0].app, "example.notes");
    EXPECT_EQ(results.appMedia[0].name, "pic.PNG");
    EXPECT_EQ(results.appMedia[1].name, "song.WAV");
    ASSERT_EQ(results.appPhotos.count("example.notes"), 1u);
    // The wave file from example.player is counted under appVideos.
    ASSERT_EQ(results.appVideos.count("example.player"), 1u);
    EXPECT_EQ(Names(results.whatsAppAttachments), (std::vector<std::string>{"photo.PNG"}));
    ASSERT_EQ(results.chats.size(), 1u);
    EXPECT_EQ(results.chats[0].chatTitle, "Ada");
    EXPECT_EQ(results.whatsApp.at(1)[0].text, "hello from WhatsApp");

    // The mark is the highest message ROWID, 6, even though row 3 was deleted. contactRowIdMark is
    // 2, one per address-book row.
    EXPECT_EQ(store_.messageRowIdMark, 6u);
    EXPECT_EQ(store_.contactRowIdMark, 2u);

    // What follows a scan reads the backup too, and writes only elsewhere.
    TempDir out;
    EXPECT_EQ(engine->ExportMessagesCsv(out / "sms.csv"), kOk);
    const std::string csv = Slurp(out / "sms.csv");
    // A CSV line beginning 7 and then a quoted field is expected: the recovered row is numbered
    // mark 6 plus 1.
    EXPECT_NE(csv.find("\r\n7,\""), std::string::npos) << "the recovered row is numbered after the highest live row";
    EXPECT_EQ(engine->ExportContactsCsv(out / "Contacts.csv"), kOk);
    EXPECT_EQ(engine->ExportWhatsAppText(1, out / "chat.txt", nullptr, nullptr), kOk);
    // The sender's name ends its header line, the text follows indented by four spaces, and every
    // line ends in CRLF.
    EXPECT_NE(Slurp(out / "chat.txt").find("Ada:\r\n    hello from WhatsApp\r\n"), std::string::npos);
    EXPECT_EQ(engine->ExportFile(results.attachments[0].path, out / "a/IMG_0100.PNG", nullptr, nullptr), kOk);
    // An equal snapshot shows that the exports and the copy wrote only under `out`.
    EXPECT_EQ(Snapshot(folder), before);
}

TEST_F(EngineScanTest, PrepareReadsTheManifestOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::optional<std::string> manifest;  // nullopt: no Manifest.mbdb at all
        std::uint8_t encrypted;
        std::int32_t result;
        std::vector<std::int32_t> reports;
        std::size_t entries;
    };
    // An empty manifest string keeps the one the builder wrote. It lists one file, so the readable
    // case expects one entry.
    const Case cases[] = {
        {"readable", std::string(), 0, kOk, {0, 1, 12}, 1},
        {"no manifest", std::nullopt, 0, kInvalidParameter, {0, 1, 12}, 0},
        {"not a manifest", std::string("mbdx\x05\x00", 6), 0, kInvalidParameter, {0, 1, 12}, 0},
        // No companion to unpack with: the run fails before it touches any folder.
        {"encrypted, no companion", std::string(), 1, kInvalidParameter, {0, 10}, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupBuilder b(dir_ / ("b" + std::to_string(n++)));
        b.AddFile("HomeDomain", "Library/Notes/notes.sqlite", "x");
        b.Write();
        const std::string manifest = b.folder() + "/Manifest.mbdb";
        // nullopt removes the manifest, an empty string leaves it as built, and any other string
        // overwrites it.
        if (!c.manifest) fs::remove(manifest);
        if (c.manifest && !c.manifest->empty()) Spit(manifest, *c.manifest);
        Reports reports;
        auto engine = Engine(b.folder(), &reports, c.encrypted);
        // The path is set before Prepare, so the encrypted case cannot find a companion to unpack
        // with.
        store_.unpackerPath = "/nonexistent/tool";
        // A stale message is planted so that every case can check that Prepare clears
        // store_.messages, whatever its result.
        store_.messages[1].push_back(MessageRecord{});  // left from an earlier scan
        EXPECT_EQ(engine->Prepare(""), c.result);
        // The encrypted case stops after reporting 0 and 10, while the other cases all report 0, 1
        // and 12 even when they fail.
        EXPECT_EQ(reports.percents, c.reports);
        EXPECT_EQ(store_.manifest.size(), c.entries);
        EXPECT_TRUE(store_.messages.empty());
    }
}

TEST_F(EngineScanTest, MissingDatabasesLeaveTheirCategoriesEmpty) {
    BackupBuilder b(dir_ / "sparse");
    AddDatabase(b, "HomeDomain", "Library/Notes/notes.sqlite", MakeNotes);
    b.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.PNG", SolidPng(16, 16, 1, 2, 3));
    b.Write();
    // Without a callback too: a reader's "file not found" shares its number
    // with a stop, and must not end the scan.
    for (bool withCallback : {true, false}) {
        SCOPED_TRACE(withCallback ? "with a callback" : "without a callback");
        Reports reports;
        auto engine = Engine(b.folder(), withCallback ? &reports : nullptr);
        // Engine() already installs nothing when given null, so this line also checks that
        // SetProgressCallback accepts null arguments.
        if (!withCallback) engine->SetProgressCallback(nullptr, nullptr);
        ScanResults results;
        ScanReport report = RunScan(*engine, "", results);
        EXPECT_EQ(report.outcome, ScanOutcome::kFinished);
        // The WhatsApp-attachments step still runs, which shows the missing databases before it
        // did not end the scan.
        EXPECT_TRUE(report.ran[static_cast<std::size_t>(ScanStep::kWhatsAppAttachments)]);
        EXPECT_NE(report.stepResults[static_cast<std::size_t>(ScanStep::kContacts)], kOk);
        // With no chat database, the WhatsApp step returns kInvalidParameter, as ScanWhatsApp does
        // in the "C" case below.
        EXPECT_EQ(report.stepResults[static_cast<std::size_t>(ScanStep::kWhatsApp)], kInvalidParameter);
        EXPECT_TRUE(results.messages.empty());
        EXPECT_TRUE(results.contacts.empty());
        EXPECT_TRUE(results.calls.empty());
        // Only the notes database and one camera-roll picture were added, so these are the only
        // categories with results.
        EXPECT_EQ(results.notes.size(), 1u);
        EXPECT_EQ(results.cameraRoll.size(), 1u);
    }
}

TEST_F(EngineScanTest, AStopDuringPhotosEndsTheScan) {
    const std::string folder = FullBackup();
    Reports reports;
    reports.stopAbove = 12;  // Prepare ends at 12; the photo walk reports above it
    auto engine = Engine(folder, &reports);
    ScanResults results;
    ScanReport report = RunScan(*engine, "", results);
    EXPECT_EQ(report.outcome, ScanOutcome::kStopped);
    EXPECT_EQ(report.result, kStopped);
    EXPECT_EQ(report.stepResults[static_cast<std::size_t>(ScanStep::kPhotos)], kStopped);
    // The scan ends at the photo step, so the messages step never runs and its results stay empty.
    EXPECT_FALSE(report.ran[static_cast<std::size_t>(ScanStep::kMessages)]);
    EXPECT_TRUE(results.messages.empty());
    // The walk stops at its first report above 12, so at most one photo is listed across both
    // lists.
    EXPECT_LE(results.cameraRoll.size() + results.photoStream.size(), 1u);  // the walk ended at its first report
}

TEST_F(EngineScanTest, WhatsAppDatabaseIsTheLastChatStorageBeforeTwoMatches) {
    const std::string a = dir_ / "a.sqlite";
    const std::string b = dir_ / "b.sqlite";
    MakeWhatsApp(a, "from A");
    MakeWhatsApp(b, "from B");
    const std::map<char, std::pair<std::string, std::string>> files = {
        {'A', {"AppDomain-net.whatsapp.WhatsApp", "Documents/ChatStorage.sqlite"}},
        {'B', {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared", "ChatStorage.sqlite"}},
        {'C', {"AppDomain-net.whatsapp.WhatsApp", "Documents/Contacts.sqlite"}},
    };
    struct Case {
        const char* order;  // manifest order of the files above
        const char* text;   // the message read; "" = no database
    };
    // Each entry maps a manifest order to the text expected. A and C are both copies of database
    // `a` and only B copies `b`, so "from B" means the B entry was read. An empty string means no
    // database at all.
    const Case cases[] = {{"AB", "from B"}, {"CAB", "from A"}, {"ACB", "from A"}, {"BA", "from A"}, {"C", ""}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.order);
        BackupBuilder backup(dir_ / ("w" + std::to_string(n++)));
        for (const char* k = c.order; *k; ++k) {
            const auto& [domain, path] = files.at(*k);
            // Only B gets database `b`; A and C both get `a`.
            backup.AddFileFrom(domain, path, *k == 'B' ? b : a);
        }
        backup.Write();
        auto engine = Engine(backup.folder(), nullptr);
        ASSERT_EQ(engine->Prepare(""), kOk);
        WhatsAppMap chats;
        const std::int32_t result = engine->ScanWhatsApp(chats);
        // The "C" case has only Contacts.sqlite, which ScanWhatsApp does not take as the chat
        // database.
        if (*c.text == '\0') {
            EXPECT_EQ(result, kInvalidParameter);
            EXPECT_TRUE(chats.empty());
            continue;
        }
        EXPECT_EQ(result, kOk);
        ASSERT_EQ(chats.count(1), 1u);
        EXPECT_EQ(chats.at(1)[0].text, c.text);
        EXPECT_EQ(store_.whatsAppChats.size(), chats.size());  // the engine keeps its copy for text exports
    }
}

TEST_F(EngineScanTest, SizeRulesUseTheListedLow32Bits) {
    // A sparse picture of exactly 4 GiB is listed with size 0: photos are
    // listed whatever that size, attachments and WhatsApp files are not. An
    // empty file is never recognised, so it is listed nowhere.
    BackupBuilder b(dir_ / "sizes");
    // 1 << 32 has all of its low 32 bits clear, so a file of this size is listed with size 0.
    const std::uint64_t fourGiB = std::uint64_t{1} << 32;
    struct Entry {
        const char* domain;
        const char* path;
        bool huge;  // else empty
    };
    const Entry entries[] = {
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_4G.PNG", true},
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0B.PNG", false},
        {"MediaDomain", "Library/SMS/Attachments/00/4g.png", true},
        {"MediaDomain", "Library/SMS/Attachments/00/0b.png", false},
        {"AppDomain-com.example.app", "Documents/4g.png", true},
        {"AppDomain-net.whatsapp.WhatsApp", "Library/Media/4g.png", true},
    };
    for (const auto& e : entries) {
        // Each huge entry starts with PNG bytes and is then grown. Each empty entry stays zero
        // bytes long.
        std::string hashed = b.AddFile(e.domain, e.path, e.huge ? SolidPng(16, 16, 0, 0, 0) : "");
        // The stored copy grows to exactly 4 GiB after its PNG bytes, so its content is still
        // recognised while its listed size wraps to 0.
        if (e.huge) fs::resize_file(b.folder() + "/" + hashed, fourGiB);
    }
    b.Write();
    auto engine = Engine(b.folder(), nullptr);
    ASSERT_EQ(engine->Prepare(""), kOk);
    MediaList cameraRoll, photoStream, whatsApp;
    AttachmentList attachments;
    AppMediaList appMedia;
    EXPECT_EQ(engine->ScanPhotos(cameraRoll, photoStream), kOk);
    EXPECT_EQ(engine->ScanAttachments(attachments), kOk);
    EXPECT_EQ(engine->ScanAppMedia(appMedia), kOk);
    EXPECT_EQ(engine->ScanWhatsAppAttachments(whatsApp), kOk);
    // Only the huge picture is listed. The empty one is never recognised, even though photos are
    // listed whatever their size.
    ASSERT_EQ(Names(cameraRoll), (std::vector<std::string>{"IMG_4G.PNG"}));
    EXPECT_EQ(cameraRoll[0].size, 0u);
    EXPECT_TRUE(attachments.empty());
    ASSERT_EQ(appMedia.size(), 1u);
    EXPECT_EQ(appMedia[0].size, 0u);
    EXPECT_TRUE(whatsApp.empty());
}

TEST_F(EngineScanTest, QQAndWeChatAccountsFromTheirDatabases) {
    const std::string qq = dir_ / "QQ.db";
    {
        FixtureDatabase db(qq);
        db.Exec("CREATE TABLE tb_c2cTables (name TEXT)");
        // tb_c2cTables lists the per-chat message tables by name, and this row names the table
        // created next.
        db.Insert("tb_c2cTables", {{"name", std::string("tb_c2cMsg_10001")}});
        db.CreatePositionalTable("tb_c2cMsg_10001", 50);
        // The test expects "ni hao" to come from position 6 of this 50-column row.
        db.InsertAt("tb_c2cMsg_10001", {{1, std::string("10001")}, {2, kBase}, {6, std::string("ni hao")}});
    }
    const std::string weChat = dir_ / "MM.sqlite";
    {
        FixtureDatabase db(weChat);
        // The database has only an empty 13-column Friend table. It is stored twice, under two
        // different folders, to give two accounts.
        db.CreatePositionalTable("Friend", 13);
    }
    BackupBuilder b(dir_ / "chats");
    b.AddFileFrom("AppDomain-com.tencent.mqq", "Documents/12345/QQ.db", qq);
    b.AddFileFrom("AppDomain-com.tencent.xin", "Documents/0f3a/DB/MM.sqlite", weChat);
    b.AddFileFrom("AppDomain-com.tencent.xin", "Documents/9c1e/DB/MM.sqlite", weChat);
    b.Write();
    Reports reports;
    auto engine = Engine(b.folder(), &reports);
    ASSERT_EQ(engine->Prepare(""), kOk);

    ChatMap qqChats;
    // Prepare's own reports are dropped, so only ScanQQ's reports are compared.
    reports.percents.clear();
    EXPECT_EQ(engine->ScanQQ(qqChats), kOk);
    EXPECT_EQ(reports.percents, (std::vector<std::int32_t>{13, 23}));  // base + k per database, then the share
    ASSERT_EQ(qqChats.count("12345"), 1u);  // the account is the folder above the database
    EXPECT_EQ(qqChats["12345"]["10001"][0].text, "ni hao");

    ChatMap weChatChats;
    EXPECT_EQ(engine->ScanWeChat(weChatChats), kOk);
    EXPECT_EQ(weChatChats.size(), 2u);
    // The keys are User1 and User2 rather than the folder names.
    EXPECT_EQ(weChatChats.count("User1") + weChatChats.count("User2"), 2u);

    // The text export reads the engine's own copy of the scan's map.
    TempDir out;
    // The export reads the map that ScanQQ kept in the engine, not the local qqChats.
    EXPECT_EQ(engine->ExportQQText("12345", "10001", out / "qq.txt", nullptr, nullptr), kOk);
    EXPECT_NE(Slurp(out / "qq.txt").find("    ni hao\r\n"), std::string::npos);
}

// ---- copies ----------------------------------------------------------------

// Points the application-data folder at a test folder for one test.
class ScopedDataHome {
public:
    // Any earlier value is saved so the destructor can restore it. If there was none, the
    // destructor unsets the variable.
    explicit ScopedDataHome(const std::string& folder) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_ = old;
        // The final 1 overwrites an existing value, and paths the engine builds afterwards use
        // `folder`.
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~ScopedDataHome() {
        if (saved_)
            setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    // Copying is deleted so that only one destructor restores each saved value.
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

private:
    std::optional<std::string> saved_;
};

TEST_F(EngineScanTest, PreviewCopiesByClassIntoThePrivatePreviewFolder) {
    ScopedDataHome home(dir_ / "data");
    // The engine is built over dir_ itself; ExtractPreviewFile is given a direct file path rather
    // than a backup entry.
    auto engine = Engine(dir_.path(), nullptr);
    struct Case {
        const char* name;
        std::string bytes;
        std::int32_t result;
        const char* preview;  // "" = no preview path
    };
    std::string bigPng = SolidPng(160, 160, 9, 9, 9);  // two chunks
    const Case cases[] = {
        {"large picture", bigPng, kOk, "tmp.jpg"},
        {"small picture after it", SolidPng(16, 16, 1, 1, 1), kOk, "tmp.jpg"},
        {"sound", Wave(), kOk, "tmp.wav"},
        {"video", std::string("RIFF\0\0\0\0AVI LIST", 16) + std::string(600, '\0'), kOk, "tmp.avi"},
        {"not media", std::string(700, 'x'), kInvalidParameter, ""},
        {"too short to tell", "\x89PNG", kInvalidParameter, ""},
    };
    // The preview folder is built under the XDG_DATA_HOME set by `home` above.
    const std::string folder = dir_ / "data/TarviOSRecovery/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Spit(dir_ / "source", c.bytes);
        Reports reports;
        // It starts as "stale" so the failing cases can show the engine clears it to an empty
        // string.
        std::string previewPath = "stale";
        EXPECT_EQ(engine->ExtractPreviewFile(dir_ / "source", previewPath, &Record, &reports), c.result);
        ASSERT_FALSE(reports.percents.empty());
        // Every case ends with a report of 100, whether it succeeds or fails.
        EXPECT_EQ(reports.percents.back(), 100);
        if (*c.preview == '\0') {
            EXPECT_EQ(previewPath, "");
            continue;
        }
        EXPECT_EQ(previewPath, folder + c.preview);
        // The small picture is written over the large one's tmp.jpg, so an equal read shows no
        // tail of the earlier file is left.
        EXPECT_EQ(Slurp(previewPath), c.bytes);  // exactly the source, however long the last copy was
    }
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the owner may read, write or enter the folder (mode 0700).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

struct CopyReport {
    std::int32_t percent;
    std::int32_t code;
    std::string path;
    // The defaulted == lets whole vectors of reports be compared in one EXPECT.
    bool operator==(const CopyReport&) const = default;
};
struct CopyReports {
    std::vector<CopyReport> seen;
    std::int32_t answer = kOk;  // given to every report
};
// Every report is logged with its path, and the fixed `answer` is returned so a case can stop the
// copy.
std::int32_t RecordCopy(void* user, std::int32_t percent, std::int32_t code, const std::string& path) {
    auto* r = static_cast<CopyReports*>(user);
    r->seen.push_back({percent, code, path});
    return r->answer;
}

TEST(EngineExportTest, CopiesExactlyAndReportsEveryEnding) {
    TempDir dir;
    const std::string source = dir / "source";
    // The data is 64 KiB of 'a', 64 KiB of 'b' and one 'c', 131073 bytes in all. 65536/131073
    // truncates to 49 and 131072/131073 truncates to 99, which gives the reports 49, 99 and 100.
    const std::string chunked = std::string(64 * 1024, 'a') + std::string(64 * 1024, 'b') + "c";  // three chunks
    Spit(source, chunked);
    Spit(dir / "empty", "");
    Spit(dir / "file", "a file, not a folder");
    fs::create_directory(dir / "folder");
    // A 300-character file name is longer than common file systems allow for one name, which gives
    // ENAMETOOLONG.
    const std::string tooLong = dir / std::string(300, 'n');

    struct Case {
        const char* name;
        std::string from, to;
        std::int32_t answer;
        std::int32_t result;
        std::vector<std::pair<std::int32_t, std::int32_t>> reports;  // (percent, code), all naming `to`
        std::string copied;                                           // the destination's bytes afterwards
    };
    // In the stop cases the answer to the first report ends the copy after one 64 KiB chunk.
    // kStopped is then reported again at 100, while the negative answer -5 is returned with no
    // closing report.
    const Case cases[] = {
        {"onto a longer file, in a new folder", source, dir / "out/deep/copy", kOk, kOk,
         {{49, 0}, {99, 0}, {100, 0}}, chunked},
        {"an empty file still reports 100 once", dir / "empty", dir / "out/empty", kOk, kOk, {{100, 0}}, ""},
        {"a stop answer is the result and is reported", source, dir / "out/stopped", kStopped, kStopped,
         {{49, 0}, {100, kStopped}}, std::string(64 * 1024, 'a')},
        {"a negative stop gets no closing report", source, dir / "out/negative", -5, -5, {{49, 0}},
         std::string(64 * 1024, 'a')},
        {"missing source", dir / "missing", dir / "out/x", kOk, kInvalidParameter, {{100, kInvalidParameter}}, ""},
        {"destination is a folder", source, dir / "folder", kOk, EISDIR, {{100, EISDIR}}, ""},
        {"destination under a file", source, dir / "file/x", kOk, ENOTDIR, {{100, ENOTDIR}}, ""},
        {"destination name too long", source, tooLong, kOk, ENAMETOOLONG, {{100, ENAMETOOLONG}}, ""},
        {"destination is the source", source, source, kOk, EINVAL, {{100, EINVAL}}, chunked},
    };
    fs::create_directories(dir / "out/deep");
    // This 300 KiB file is the first case's destination, so that case checks that the copy
    // truncates it to the source's length.
    Spit(dir / "out/deep/copy", std::string(300 * 1024, 'x'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyReports reports;
        reports.answer = c.answer;
        EXPECT_EQ(CopyForExport(c.from, c.to, &RecordCopy, &reports), c.result);
        std::vector<CopyReport> expected;
        for (const auto& [percent, code] : c.reports) expected.push_back({percent, code, c.to});
        EXPECT_EQ(reports.seen, expected);
        std::error_code ec;
        // Bytes are checked only where `to` is a regular file afterwards, which skips the folder
        // case and any destination never created.
        if (fs::is_regular_file(c.to, ec)) {
            EXPECT_EQ(Slurp(c.to).size(), c.copied.size());
            EXPECT_EQ(Slurp(c.to), c.copied);
        }
    }
}

// ---- chat text -------------------------------------------------------------

TEST(EngineChatTextTest, WhatsAppTextWithByteOrderMarkAndCrLf) {
    TempDir dir;
    // isFromMe takes 1 or 0, and every message gets the same date so only sender and text vary.
    auto message = [](std::int32_t mine, const char* name, const char* number, const char* text) {
        WhatsAppMessage m;
        m.isFromMe = mine;
        m.date = "2014-05-01 13:45:10";
        m.senderName = name;
        m.senderNumber = number;
        m.text = text;
        return m;
    };
    WhatsAppMap chats;
    // The expected output shows the sender rules: a message from me is headed "Me", a name of
    // "Unknown" or an empty name gives way to the number, and any other name is kept.
    chats[7] = {message(1, "Me", "", "two\nlines"), message(0, "Unknown", "15550100101", "a"),
                message(0, "", "15550100102", "b"), message(0, "Ada", "15550100103", "c")};
    const std::string path = dir / "out/chat.txt";
    CopyReports reports;
    EXPECT_EQ(WriteWhatsAppText(chats, 7, path, &RecordCopy, &reports), kOk);
    // A newline inside a message becomes CRLF, and its continuation line is not indented. Each
    // message ends with a blank CRLF line.
    EXPECT_EQ(Slurp(path),
              "\xEF\xBB\xBF"
              "2014-05-01 13:45:10 Me:\r\n    two\r\nlines\r\n\r\n"
              "2014-05-01 13:45:10 15550100101:\r\n    a\r\n\r\n"
              "2014-05-01 13:45:10 15550100102:\r\n    b\r\n\r\n"
              "2014-05-01 13:45:10 Ada:\r\n    c\r\n\r\n");
    // Four messages give a report after each one, at (i+1)*100/4: 25, 50, 75 and 100.
    EXPECT_EQ(reports.seen, (std::vector<CopyReport>{{25, 0, path}, {50, 0, path}, {75, 0, path}, {100, 0, path}}));

    // A stop keeps the messages written so far and is reported.
    reports = CopyReports{{}, kStopped};
    EXPECT_EQ(WriteWhatsAppText(chats, 7, path, &RecordCopy, &reports), kStopped);
    EXPECT_EQ(Slurp(path), "\xEF\xBB\xBF" "2014-05-01 13:45:10 Me:\r\n    two\r\nlines\r\n\r\n");
    EXPECT_EQ(reports.seen, (std::vector<CopyReport>{{25, 0, path}, {100, kStopped, path}}));

    // A chat the engine does not hold leaves an empty file.
    reports = CopyReports{};
    // Chat 8 is not in the map, so only the byte order mark is written and no progress is
    // reported.
    EXPECT_EQ(WriteWhatsAppText(chats, 8, path, &RecordCopy, &reports), kOk);
    EXPECT_EQ(Slurp(path), "\xEF\xBB\xBF");
    EXPECT_TRUE(reports.seen.empty());

    // A file that cannot be made says why.
    fs::create_directory(dir / "folder");
    // `reports` was reset before the chat-8 call and that call reported nothing, so the EISDIR
    // report is the only one seen.
    EXPECT_EQ(WriteWhatsAppText(chats, 7, dir / "folder", &RecordCopy, &reports), EISDIR);
    EXPECT_EQ(reports.seen, (std::vector<CopyReport>{{100, EISDIR, dir / "folder"}}));
}

TEST(EngineChatTextTest, QQAndWeChatChatsByAccountAndChat) {
    TempDir dir;
    ChatMap chats;
    ChatMessage mine;
    mine.isFromMe = 1;
    mine.date = "2014-05-01 13:45:10";
    mine.text = "ni hao";
    ChatMessage theirs = mine;
    theirs.isFromMe = 0;
    theirs.sender = "10001";
    theirs.text = "hao";
    chats["User1"]["10001"] = {mine, theirs};
    const std::string path = dir / "qq.txt";
    // Null callback arguments are accepted here. A message from me is headed "Me", and the other
    // message is headed by its sender field.
    EXPECT_EQ(WriteChatText(chats, "User1", "10001", path, nullptr, nullptr), kOk);
    EXPECT_EQ(Slurp(path), "\xEF\xBB\xBF"
                           "2014-05-01 13:45:10 Me:\r\n    ni hao\r\n\r\n"
                           "2014-05-01 13:45:10 10001:\r\n    hao\r\n\r\n");
    // An unknown account and an unknown chat each still return kOk and write a file holding only
    // the byte order mark.
    for (const auto& [account, chat] : {std::pair{"User2", "10001"}, std::pair{"User1", "20002"}}) {
        EXPECT_EQ(WriteChatText(chats, account, chat, path, nullptr, nullptr), kOk);
        EXPECT_EQ(Slurp(path), "\xEF\xBB\xBF");
    }
}

}  // namespace
}  // namespace tarvell
