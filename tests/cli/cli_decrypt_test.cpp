// Encrypted backups end to end: `tarvell scan`, `export` and `decrypt` with
// the real unpacking companion on an encrypted copy of the sample backup.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include "backup_encryptor.h"
#include "run_tarvell.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

namespace fs = std::filesystem;
using clitest::SampleBackup;
using clitest::Slurp;
using clitest::Snapshot;
using clitest::Tarvell;

// Blanks at both ends and inside, quotes, shell characters, non-ASCII.
const std::string kPassword = "  corr\xC3\xA9" "ct h\xC3\xB6rse \"'$HOME* \xF0\x9F\x94\x91 ";


// Relative names of every file and folder under `folder`, with the export
// time stamps in names ("-20140501134510") made alike.
std::set<std::string> Tree(const std::string& folder) {
    // Any run of 14 digits is replaced wherever it sits in a path, so stamped names from two
    // separate runs compare equal.
    static const std::regex kStamp("[0-9]{14}");
    std::set<std::string> names;
    // A folder that does not exist gives an empty set, which ExpectCleanedUp accepts as cleaned
    // up.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(std::regex_replace(fs::relative(entry.path(), folder).string(), kStamp, "STAMP"));
    return names;
}

// A scan's JSON with the backup's own folder taken out, so scans of two
// copies of one backup compare equal.
std::string Comparable(const std::string& json, const std::string& readFrom) {
    // ordered_json keeps the fields in the order the program printed them, so the two dumps
    // compare line for line.
    auto doc = nlohmann::ordered_json::parse(json);
    // This field names the folder given on the command line, which differs between the two copies.
    doc["backup"] = "";
    std::string text = doc.dump(1);
    const std::string prefix = readFrom + "/";
    // Each path under the folder read from, such as UnpackFolder() + "/x", becomes "BACKUP/x". The
    // search resumes at the replaced spot, so every occurrence is rewritten.
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.replace(at, prefix.size(), "BACKUP/");
    return text;
}

// Each test gets a fresh temporary folder, an encrypted copy of the sample backup made with
// kPassword, and a snapshot of that copy. XDG_DATA_HOME is pointed into the temporary folder, so
// the program's work and unpack folders, given by WorkFolder and UnpackFolder, land there and can
// be inspected.
class CliDecryptTest : public testing::Test {
protected:
    void SetUp() override {
        // The companion must sit in the folder of the tarvell binary; when it does not, the tests
        // fail rather than skip.
        const std::string tool = fs::path(TARVELL_CLI).parent_path() / "tool";
        ASSERT_TRUE(fs::exists(tool)) << "the unpacking companion is not built beside tarvell";
        // With 1 GiB or less free the work folder would leave the test's
        // folder for another disk.
        struct statvfs fsInfo {};
        if (::statvfs(dir_.path().c_str(), &fsInfo) != 0 ||
            static_cast<std::uint64_t>(fsInfo.f_bavail) * fsInfo.f_frsize <= (1ull << 30))
            GTEST_SKIP() << "too little free space for the work folder in " << dir_.path();
        // The old value is kept so that TearDown can restore it, or unset the variable when there
        // was none.
        if (const char* old = std::getenv("XDG_DATA_HOME")) savedDataHome_ = old;
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        plain_ = SampleBackup();
        ASSERT_FALSE(plain_.empty());
        fixtures::EncryptBackup(plain_, encrypted_, kPassword);
        // The snapshot is taken after encrypting, so every test can check that its runs left the
        // encrypted copy unchanged.
        before_ = Snapshot(encrypted_);
    }
    void TearDown() override {
        if (savedDataHome_)
            setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    std::string WorkFolder() const { return dir_ / "data/TarviOSRecovery/TarvTempFile"; }
    std::string UnpackFolder() const { return WorkFolder() + "/TarvBackupPath"; }

    // Nothing of the run is left but the program's own folders and files.
    void ExpectCleanedUp() const {
        EXPECT_EQ(Snapshot(encrypted_), before_);
        const std::set<std::string> work = Tree(WorkFolder());
        // The work folder may be empty, or may hold only the unpack folder and its lock file;
        // anything else is left over from a run.
        EXPECT_TRUE(work.empty() || work == (std::set<std::string>{"TarvBackupPath", "TarvBackupPath.lock"}))
            << testing::PrintToString(work);
        EXPECT_TRUE(Tree(UnpackFolder()).empty());
        const std::set<std::string> preview = Tree(dir_ / "data/TarviOSRecovery");
        // These preview files must not remain under the data folder after a run.
        EXPECT_EQ(preview.count("tmp.jpg") + preview.count("tmp.avi") + preview.count("tmp.wav"), 0u);
    }

    // dir_ is declared before encrypted_, whose initializer uses it; members are initialized in
    // declaration order.
    fixtures::TempDir dir_;
    std::optional<std::string> savedDataHome_;
    std::string plain_;
    std::string encrypted_ = dir_ / "encrypted";
    clitest::FolderSnapshot before_;
};

TEST_F(CliDecryptTest, ScanWithThePasswordFindsWhatThePlainScanFinds) {
    auto plain = Tarvell({"scan", plain_, "--json"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // A line end from Windows is not part of the password.
    for (const std::string& lineEnd : {std::string("\n"), std::string("\r\n")}) {
        SCOPED_TRACE(lineEnd.size());
        // The password goes in on standard input with a line end appended; both forms must unlock
        // the backup.
        auto unlocked = Tarvell({"scan", encrypted_, "--json", "--password-stdin"}, kPassword + lineEnd);
        ASSERT_EQ(unlocked.status, 0) << unlocked.err;
        // The unlocked scan reports paths inside the unpack folder and the plain scan reports
        // paths inside the sample folder; after Comparable both read as BACKUP/.
        EXPECT_EQ(Comparable(unlocked.out, UnpackFolder()), Comparable(plain.out, plain_));
        // The backup field still names the encrypted folder the user gave, not the unpack folder.
        EXPECT_EQ(nlohmann::json::parse(unlocked.out)["backup"], encrypted_);
        ExpectCleanedUp();
    }
    // The table output's first line names the backup, so only the lines after it are compared with
    // the plain scan.
    auto table = Tarvell({"scan", encrypted_, "--password-stdin"}, kPassword);
    ASSERT_EQ(table.status, 0) << table.err;
    auto plainTable = Tarvell({"scan", plain_});
    // When there is no line end, npos + 1 wraps to 0 and the whole text is compared.
    auto afterFirstLine = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
    EXPECT_EQ(table.out.rfind("Backup: " + encrypted_ + "\n", 0), 0u) << table.out;
    EXPECT_EQ(afterFirstLine(table.out), afterFirstLine(plainTable.out));
}

TEST_F(CliDecryptTest, MissingOrWrongPasswordsAndPlainBackupsAreRefusedClearly) {
    const std::string out = dir_ / "out";
    const std::string exportOut = dir_ / "export out";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string message;
    };
    // Status 1 means a missing password or a plain backup, and 3 a wrong one; a trailing "x" or a
    // bare line end each count as wrong.
    const Case cases[] = {
        {"scan without a password", {"scan", encrypted_}, "", 1,
         "is encrypted; give its password with --password-stdin"},
        {"export without a password", {"export", encrypted_, "--out", exportOut}, "", 1,
         "is encrypted; give its password with --password-stdin"},
        {"decrypt without a password", {"decrypt", encrypted_, "--out", out}, "", 1,
         "is encrypted; give its password with --password-stdin"},
        {"an empty standard input", {"scan", encrypted_, "--password-stdin"}, "", 1, "held no password"},
        {"scan, wrong password", {"scan", encrypted_, "--password-stdin"}, "horse\n", 3, "wrong password"},
        {"export, wrong password", {"export", encrypted_, "--out", exportOut, "--password-stdin"}, kPassword + "x\n", 3,
         "wrong password"},
        {"decrypt, wrong password", {"decrypt", encrypted_, "--out", out, "--password-stdin"}, "\n", 3,
         "wrong password"},
        {"decrypt of a plain backup", {"decrypt", plain_, "--out", out, "--password-stdin"}, kPassword, 1,
         "is not encrypted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = Tarvell(c.args, c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A refused run writes nothing to standard output.
        EXPECT_TRUE(run.out.empty()) << run.out;
        // Cleanup is checked after each case, not only once at the end.
        ExpectCleanedUp();
    }
    // A decrypt that failed leaves no empty folder of its own making.
    EXPECT_FALSE(fs::exists(out));
}

TEST_F(CliDecryptTest, DecryptWritesAPlainCopyThatScansLikeTheOriginal) {
    const std::string copy = dir_ / "plain copy";
    auto decrypted = Tarvell({"decrypt", encrypted_, "--out", copy, "--password-stdin"}, kPassword + "\n");
    ASSERT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_NE(decrypted.out.find("Written to: " + copy), std::string::npos) << decrypted.out;
    // The copy must hold exactly the sample's file and folder names, with stamps made alike.
    EXPECT_EQ(Tree(copy), Tree(plain_));
    ExpectCleanedUp();

    auto copyScan = Tarvell({"scan", copy, "--json"});
    ASSERT_EQ(copyScan.status, 0) << copyScan.err;
    auto plainScan = Tarvell({"scan", plain_, "--json"});
    // The plain copy must scan exactly as the sample does once each scan's own folder is blanked
    // out.
    EXPECT_EQ(Comparable(copyScan.out, copy), Comparable(plainScan.out, plain_));

    // Places a copy may not go: into the backup, over other files, onto a file.
    fs::create_directories(dir_ / "full");
    std::ofstream(dir_ / "full/keep.txt") << "the user's";
    std::ofstream(dir_ / "a-file") << "the user's";
    // Each target must be refused with status 1 and a message naming the reason.
    for (const auto& [target, message] : std::vector<std::pair<std::string, std::string>>{
             {encrypted_ + "/sub", "inside the backup folder"},
             {copy, "is not empty"},
             {dir_ / "full", "is not empty"},
             {dir_ / "a-file", "is not a folder"}}) {
        SCOPED_TRACE(target);
        auto run = Tarvell({"decrypt", encrypted_, "--out", target, "--password-stdin"}, kPassword);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    }
    // Refused decrypts leave the user's existing files with their old content.
    EXPECT_EQ(Slurp(dir_ / "full/keep.txt"), "the user's");
    EXPECT_EQ(Slurp(dir_ / "a-file"), "the user's");
    ExpectCleanedUp();
}

TEST_F(CliDecryptTest, ExportOfAnEncryptedBackupWritesWhatAPlainOneWould) {
    const std::string fromPlain = dir_ / "from plain";
    const std::string fromEncrypted = dir_ / "from encrypted";
    auto plain = Tarvell({"export", plain_, "--out", fromPlain});
    ASSERT_EQ(plain.status, 0) << plain.err;
    auto unlocked = Tarvell({"export", encrypted_, "--out", fromEncrypted, "--password-stdin"}, kPassword);
    ASSERT_EQ(unlocked.status, 0) << unlocked.err;
    // The summary line reports the number of failed exports, which must be 0.
    EXPECT_NE(unlocked.out.find("0 failed"), std::string::npos) << unlocked.out;
    EXPECT_EQ(Tree(fromEncrypted), Tree(fromPlain));
    // Camera Roll files are compared byte for byte, not only by name.
    for (const auto& entry : fs::directory_iterator(fromPlain + "/Camera Roll")) {
        EXPECT_EQ(Slurp(fromEncrypted + "/Camera Roll/" + entry.path().filename().string()), Slurp(entry.path()));
    }
    ExpectCleanedUp();
}

}  // namespace
}  // namespace tarvell
