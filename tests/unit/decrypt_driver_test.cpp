// The decryption driver: the companion's progress and answers, the work
// folder's choice, and a clean-up that removes what the program made and
// never a byte of the user's backup.
#include <gtest/gtest.h>

#include <plist/plist.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backup/backup_store.h"
#include "backup/backup_summary.h"
#include "backup/sha1_name.h"
#include "backup/decrypt_driver.h"
#include "backup_encryptor.h"
#include "engine/backup_scan.h"
#include "fixture_builder.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/status_codes.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

// Sets an environment variable for one test.
class ScopedEnv {
public:
    // Only the pointer to the name is kept, so the name must outlive the object; the fixture
    // passes string literals. The previous value is read before setenv overwrites it.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // getenv returns nullptr for an unset variable, which leaves saved_ empty; the destructor
        // then unsets the variable again instead of setting it to an empty string.
        if (const char* old = std::getenv(name)) saved_ = old;
        setenv(name, value.c_str(), 1);
    }
    // Puts back exactly what the constructor found, so later tests see the environment they
    // started with.
    ~ScopedEnv() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // Each copy would restore the variable when destroyed, so copying is deleted to keep a single
    // restore per ScopedEnv.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    // Empty means the variable was unset before the test, as distinct from set to an empty string.
    std::optional<std::string> saved_;
};

// Opening truncates any existing file, and binary mode writes the bytes unchanged.
void Spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, so the iterator range is empty and the result is an
    // empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file under a folder with its bytes; links are listed, not followed.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
    // A std::map is ordered by path, so two snapshots compare equal only when they list the same
    // entries with the same bytes or link targets.
    std::map<std::string, std::string> files;
    // By default, recursive_directory_iterator does not descend into directory links, so a link
    // into another tree is recorded rather than walked.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // is_symlink is checked first because is_regular_file follows links; otherwise a link to a
        // file would be recorded as that file's bytes, and replacing the file with a link would go
        // unnoticed.
        if (entry.is_symlink())
            files[entry.path().string()] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            files[entry.path().string()] = Slurp(entry.path().string());
    }
    return files;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // A missing folder gives an empty list rather than an exception, so a folder that was removed
    // and one that was never made look the same to the checks.
    if (!fs::is_directory(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before lists are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Collects every percent the driver reports through Record, and can make one chosen report answer
// something other than kOk.
struct Reports {
    std::vector<std::int32_t> percents;
    std::size_t answerAt = 0;  // the report (counted from 1) that asks to stop; 0: none
    // Returned only at report number answerAt; the tests set it to a stop code.
    std::int32_t answer = kOk;
};

// userData must point at a Reports. With answerAt 2, the first report returns kOk, the second
// returns answer, and the third returns kOk again. answerAt 0 never matches, because the list
// holds at least one entry after the push.
std::int32_t Record(void* userData, std::int32_t percent) {
    auto* reports = static_cast<Reports*>(userData);
    reports->percents.push_back(percent);
    return reports->percents.size() == reports->answerAt ? reports->answer : kOk;
}

// Each test gets its own temporary folder, with XDG_DATA_HOME and the fake companion's script
// variable pointing into it. dir_ is declared before the two ScopedEnv members, so it is built
// before their initializers read it.
class DecryptDriverTest : public testing::Test {
protected:
    DecryptDriverTest()
        : dataHome_("XDG_DATA_HOME", dir_ / "data"), script_("TARVELL_FAKE_UNPACKER_SCRIPT", dir_ / "script") {
        // The work folder is made here and handed to stores directly, so ChooseWorkFolder plays no
        // part in the decryption tests.
        fs::create_directories(WorkFolder());
    }

    // WorkFolder ends in a slash while UnpackFolder has none. The tests compare the driver's
    // unpack path with UnpackFolder character for character.
    std::string WorkFolder() const { return dir_ / "work/"; }
    std::string UnpackFolder() const { return dir_ / "work/TarvBackupPath"; }
    // This folder lies under the XDG_DATA_HOME that the fixture sets; the driver is expected to
    // place its copy of the companion here as "tool".
    std::string PreviewFolder() const { return dir_ / "data/TarviOSRecovery/"; }

    // A store as the program would make one, with the fake companion and
    // this test's work folder.
    void Ready(CBackupStore& store, Reports& reports) const {
        store.workFolder = WorkFolder();
        // TARVELL_FAKE_UNPACKER is a build-time macro. Script writes the file that the fixture's
        // TARVELL_FAKE_UNPACKER_SCRIPT variable names.
        store.unpackerPath = TARVELL_FAKE_UNPACKER;
        store.progressCallback = &Record;
        store.userData = &reports;
        // Every expected percent list assumes base 0 and span 10; changing either changes them
        // all.
        store.progressBase = 0;
        store.progressSpan = 10;
    }

    void Script(const std::vector<std::string>& lines) const {
        std::string text;
        // One command per line. Each call replaces the whole file, so a loop iteration runs only
        // its own case's script.
        for (const auto& line : lines) text += line + "\n";
        Spit(dir_ / "script", text);
    }

    // A folder of `count` files, as the progress's denominator.
    std::string FilesFolder(const std::string& name, int count) const {
        const std::string folder = dir_ / name;
        fs::create_directories(folder);
        // Each file holds one byte. Only their number matters, as the denominator that turns the
        // companion's counts into percents.
        for (int i = 0; i < count; ++i) Spit(folder + "/f" + std::to_string(i), "x");
        return folder;
    }

    // A small plain backup; the fake companion "unpacks" it by copying.
    std::string SourceBackup(const std::string& name) const {
        fixtures::BackupBuilder b(dir_ / name);
        b.AddFile("HomeDomain", "Library/Notes/notes.sqlite", "not really a database");
        b.AddFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", "\xFF\xD8\xFF\xE0 picture");
        // The builder adds two files; later checks rely on that count for the manifest size.
        b.Write();
        return b.folder();
    }

    TempDir dir_;
    ScopedEnv dataHome_;
    ScopedEnv script_;
};

TEST_F(DecryptDriverTest, ProgressFollowsTheCompanionsCounts) {
    // With 20 files, base 0 and span 10, a count of N is reported as 1 + 10 × N / 20 using integer
    // division.
    const std::string source = FilesFolder("twenty", 20);
    // The non-ASCII bytes show that the password reaches the companion unchanged. A script's
    // "password" line names the password the fake expects, which produces kWrongBackupPassword
    // when they differ.
    const std::string password = "s3cret pass \xC3\xB6";
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::int32_t result;
        std::vector<std::int32_t> reports;  // base 0, span 10, 20 files
        const char* error;
    };
    // Traces: Count 5 gives 1 + 50 / 20 = 3; Count 10 gives 6; Count 20 gives 11. An oversized
    // count is held at 11 and a negative one at 1. Text other than a count reports the base, 0.
    // Runs with no counts at all end on 10, base plus span.
    const Case cases[] = {
        {"one count: 1 at the first, then 1 + 10 x 5 / 20", {"say Count: 5"}, kOk, {1, 3, 11}, ""},
        {"counts to the end", {"password " + password, "say Count: 5", "say Count: 20"}, kOk, {1, 3, 11, 11}, ""},
        {"other text reports the base", {"say working", "say Count: 10"}, kOk, {0, 1, 6, 11}, ""},
        {"a count past the files stays in the share", {"say Count: 99999999999999999999999"}, kOk, {1, 11, 11}, ""},
        {"a negative count", {"say Count:-4"}, kOk, {1, 1, 11}, ""},
        {"wrong password", {"say Count: 2", "password something else"}, kWrongBackupPassword, {1, 2, 11}, ""},
        {"an error ends in failure, not success",
         {"say Error: no keybag in Manifest.plist\\n", "exit 2"}, kInvalidParameter, {0, 10},
         "no keybag in Manifest.plist"},
        {"a silent failure", {"exit 3"}, kInvalidParameter, {10}, "exit status 3"},
        {"a silent success", {}, kOk, {10}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        // Each case gets a fresh store but shares the work folder, so each run must be unaffected
        // by the previous case's leftovers.
        CBackupStore store(dir_ / "root");
        Reports reports;
        Ready(store, reports);
        std::string unpacked;
        EXPECT_EQ(DecryptBackup(password, unpacked, store, source), c.result);
        EXPECT_EQ(reports.percents, c.reports);
        // The unpack path is filled in even when the run fails.
        EXPECT_EQ(unpacked, UnpackFolder());
        // A substring match lets the driver add context around the companion's message.
        if (*c.error == '\0') {
            EXPECT_EQ(store.unpackerError, "");
        } else {
            EXPECT_NE(store.unpackerError.find(c.error), std::string::npos) << store.unpackerError;
        }
    }
}

TEST_F(DecryptDriverTest, TheCopyRunsWithThePasswordOnItsInputOnly) {
    const std::string source = SourceBackup("source");
    // Spaces at both ends, both kinds of quote, a dollar sign and a four-byte UTF-8 character
    // would each be altered by trimming or shell expansion, so the record proves the password
    // travels byte for byte.
    const std::string password = "  pass w\xC3\xB6rd \"x\" 'y' $HOME \xF0\x9F\x94\x91 ";
    // The record is expected to hold the argument count, the program path, the source, the unpack
    // folder, and then the input's password line.
    Script({"record " + (dir_ / "record"), "copy"});
    // Left by an earlier unpacking: it must not mix into this copy.
    fs::create_directories(UnpackFolder());
    // After the copy, the unpacked names must equal the source's names, so this stale file has to
    // be gone before the companion writes.
    Spit(UnpackFolder() + "/3d0d7e5fb2ce288813306e4d4636395e047a3d28", "another phone's messages");
    CBackupStore store(dir_ / "root");
    Reports reports;
    Ready(store, reports);
    std::string unpacked;
    ASSERT_EQ(DecryptBackup(password, unpacked, store, source), kOk) << store.unpackerError;

    // The copy in the preview folder is what ran, with three arguments and
    // the password as the first line of its input.
    const std::string copy = PreviewFolder() + "tool";
    EXPECT_EQ(Slurp(dir_ / "record"), "3\n" + copy + "\n" + source + "\n" + unpacked + "\n" + password);
    // The preview folder's copy must begin with the ELF magic bytes, so it is the executable
    // itself and not the script.
    EXPECT_EQ(Slurp(copy).substr(0, 4), "\x7f" "ELF");
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    // Both the companion copy and the unpack folder must be owner-only, mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(unpacked.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Names(unpacked), Names(source));

    // No companion, or a password that cannot travel as one line: 87, and
    // the share is still closed.
    for (const auto& [companion, pw] : {std::pair<std::string, std::string>{dir_ / "missing", "pw"},
                                        std::pair<std::string, std::string>{TARVELL_FAKE_UNPACKER, "two\nlines"}}) {
        SCOPED_TRACE(companion);
        store.unpackerPath = companion;
        // Clearing the list means the check below sees only this call's reports. answerAt is still
        // 0, so nothing is stopped.
        reports.percents.clear();
        EXPECT_EQ(DecryptBackup(pw, unpacked, store, source), kInvalidParameter);
        // A single report of base plus span shows that these failures are turned away without any
        // count ever being reported.
        EXPECT_EQ(reports.percents, std::vector<std::int32_t>{10});
        EXPECT_FALSE(store.unpackerError.empty());
    }
}

TEST_F(DecryptDriverTest, AStopIsTheResultAndEndsTheCompanion) {
    const std::string source = FilesFolder("twenty", 20);
    // The fake writes its process id, reports two counts, then hangs until it is ended from
    // outside.
    Script({"pidfile " + (dir_ / "pid"), "say Count: 4", "say Count: 8", "hang"});
    CBackupStore store(dir_ / "root");
    Reports reports;
    reports.answerAt = 2;
    // The stop value is an arbitrary code, so the test can see that the callback's answer is
    // returned unchanged rather than mapped to kStopped.
    reports.answer = 5;
    Ready(store, reports);
    std::string unpacked;
    EXPECT_EQ(DecryptBackup("pw", unpacked, store, source), 5);
    // Count 4 gives 1 + 40 / 20 = 3, the second report, which answers 5. Count 8, which would give
    // 5, is never reported, and the last report is 11.
    EXPECT_EQ(reports.percents, (std::vector<std::int32_t>{1, 3, 11}));
    // Ended and waited for: nothing of it writes into the work folder now.
    const pid_t pid = std::stoi(Slurp(dir_ / "pid"));
    // Signal 0 only probes for the process. A zombie that has not been waited for would still be
    // found, so ESRCH shows the driver both ended the companion and reaped it.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(DecryptDriverTest, WorkFolderNeedsMoreThanOneGiBOnTheDataDisk) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    using Free = std::map<std::string, std::uint64_t>;  // missing: the query fails
    struct Case {
        const char* name;
        std::string appData;
        std::vector<std::string> mounts;
        Free free;
        std::string chosen;
    };
    // The data folder qualifies only above 1 GiB and gets TarviOSRecovery/TarvTempFile/ appended.
    // Otherwise the mount with the most free space wins, and the earlier one wins a tie (/b over
    // /c at 9). A mount whose query succeeds counts even at 0 bytes, and the root gives no doubled
    // slash.
    const Case cases[] = {
        {"one byte more than 1 GiB", "/home/u/.local/share", {"/a"}, {{"/home/u/.local/share", kGiB + 1}, {"/a", 9 * kGiB}},
         "/home/u/.local/share/TarviOSRecovery/TarvTempFile/"},
        {"exactly 1 GiB is not enough; the first of the largest wins",
         "/home/u/.local/share",
         {"/a", "/b", "/c"},
         {{"/home/u/.local/share", kGiB}, {"/a", 5}, {"/b", 9}, {"/c", 9}},
         "/b/TarvTempFile/"},
        {"the root itself", "/home/u/.local/share", {"/", "/a"}, {{"/", 7}, {"/a", 3}}, "/TarvTempFile/"},
        {"a failed query counts for nothing", "", {"/a", "/b"}, {{"/b", 0}}, "/b/TarvTempFile/"},
        {"nothing qualifies", "/home/u/.local/share", {"/a"}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lambda captures the case by reference; it is only used during the call on the next
        // line.
        WorkFolderSources sources{c.appData, c.mounts, [&](const std::string& path) -> std::optional<std::uint64_t> {
                                      auto it = c.free.find(path);
                                      if (it == c.free.end()) return std::nullopt;
                                      return it->second;
                                  }};
        EXPECT_EQ(ChooseWorkFolder(sources), c.chosen);
    }

    // The text has the layout of the kernel mount table, where \040 encodes a space. The expected
    // list leaves out the proc and tmpfs entries, the read-only disk, the point the predicate
    // refuses, and the malformed line.
    const std::string mounts =
        "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "tmpfs /run/user/1000 tmpfs rw,nosuid,nodev,relatime,size=1024k 0 0\n"
        "/dev/sdb1 /mnt/read\\040only ext4 ro,relatime 0 0\n"
        "/dev/sdc1 /mnt/my\\040disk ext4 rw,relatime 0 0\n"
        "/dev/sdd1 /mnt/not-mine xfs rw,roots 0 0\n"
        "/dev/sde1 /mnt/roomy btrfs rw,subvol=/ 0 0\n"
        "broken line\n";
    // Only /mnt/not-mine is refused, so its absence comes from this predicate.
    auto writable = [](const std::string& point) { return point != "/mnt/not-mine"; };
    EXPECT_EQ(WorkFolderMountPoints(mounts, writable),
              (std::vector<std::string>{"/", "/mnt/my disk", "/mnt/roomy"}));
}

TEST_F(DecryptDriverTest, CleanUpNeverTouchesTheSourceBackup) {
    const std::string source = SourceBackup("source");
    const auto before = Snapshot(source);
    const std::string password = "right one";
    struct Case {
        const char* name;
        std::vector<std::string> script;
        std::size_t answerAt;  // the report that answers 2
        std::int32_t result;
    };
    // Prepare makes its own first report, so answerAt 2 is the first report from the companion,
    // the Count 3 line, and it answers kStopped. Every case except the last leaves a partial copy
    // behind.
    const Case cases[] = {
        {"wrong password after a partial copy", {"copy", "password " + password + "!"}, 0, kWrongBackupPassword},
        {"stopped after a partial copy", {"copy", "say Count: 3", "hang"}, 2, kStopped},
        {"failed after a partial copy", {"copy", "say Error: disk full", "exit 2"}, 0, kInvalidParameter},
        {"unpacked and scanned", {"password " + password, "copy", "say Count: 3"}, 0, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script(c.script);
        {
            CBackupStore store(dir_ / "root");
            Reports reports;
            reports.answerAt = c.answerAt;
            reports.answer = kStopped;
            Ready(store, reports);
            BackupSummary summary;
            summary.folder = source;
            summary.encrypted = 1;
            // The summary is marked encrypted, so on success Prepare points backupFolder and
            // selectedSummary at the unpack folder. After a failure, backupFolder is still the
            // source.
            SelectBackup(summary, store);
            EXPECT_EQ(StorePrepare(store, password), c.result) << store.unpackerError;
            if (c.result == kOk) {
                EXPECT_EQ(store.backupFolder, UnpackFolder());
                EXPECT_EQ(store.selectedSummary.folder, UnpackFolder());
                // Two manifest entries, matching the two files SourceBackup adds.
                EXPECT_EQ(store.manifest.size(), 2u);
                EXPECT_EQ(store.unpackedFiles.size(), before.size());
            } else {
                // The list is filled from the unpack folder after a good run
                // only; the originals are never in it.
                EXPECT_TRUE(store.unpackedFiles.empty());
                EXPECT_EQ(store.backupFolder, source);
            }
            // rfind with position 0 is a prefix test, so every listed file must lie inside the
            // unpack folder.
            for (const auto& file : store.unpackedFiles) EXPECT_EQ(file.rfind(UnpackFolder() + "/", 0), 0u) << file;
            // Every case leaves files in the unpack folder, so the empty check that follows shows
            // CleanTempFiles removed them.
            EXPECT_FALSE(Names(UnpackFolder()).empty());
            EXPECT_EQ(CleanTempFiles(store), kOk);
            EXPECT_TRUE(Names(UnpackFolder()).empty());
            EXPECT_EQ(Snapshot(source), before);
        }
        EXPECT_EQ(Snapshot(source), before);
    }
}

TEST_F(DecryptDriverTest, RealCompanionLeavesTheSourceBackupIntact) {
    auto programFolder = platform::ProgramFolder();
    ASSERT_TRUE(programFolder);
    // The companion binary must sit in the test program's folder for this test to run at all.
    ASSERT_TRUE(platform::FileExists(*programFolder + "tool")) << "the companion is not built beside the tests";
    const std::string plain = SourceBackup("plain");
    const std::string encrypted = dir_ / "encrypted";
    const std::string password = "pass w\xC3\xB6rd \xF0\x9F\x94\x91";
    fixtures::EncryptBackup(plain, encrypted, password);
    // The snapshot is of the encrypted copy, which is the folder the real companion reads.
    const auto before = Snapshot(encrypted);
    struct Case {
        const char* name;
        std::string password;
        std::size_t answerAt;  // the report that answers 2 (the first is Prepare's own 0)
        std::int32_t result;
    };
    const Case cases[] = {
        {"wrong password", "pass word", 0, kWrongBackupPassword},
        {"stopped at its first count", password, 2, kStopped},
        {"unpacked", password, 0, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CBackupStore store(dir_ / "root");
            Reports reports;
            reports.answerAt = c.answerAt;
            reports.answer = kStopped;
            Ready(store, reports);
            store.unpackerPath.clear();  // the program folder's own
            BackupSummary summary;
            summary.folder = encrypted;
            summary.encrypted = 1;
            SelectBackup(summary, store);
            EXPECT_EQ(StorePrepare(store, c.password), c.result) << store.unpackerError;
            if (c.result == kOk) {
                EXPECT_EQ(store.manifest.size(), 2u);
                EXPECT_EQ(store.unpackedFiles.size(), Names(plain).size());
                // Unpacked files are stored under Sha1Name of domain and path. Matching bytes with
                // the plain backup shows the file was truly decrypted.
                const std::string notes = Sha1Name("HomeDomain-Library/Notes/notes.sqlite");
                EXPECT_EQ(Slurp(UnpackFolder() + "/" + notes), Slurp(plain + "/" + notes));
            } else {
                EXPECT_TRUE(store.unpackedFiles.empty());
            }
            EXPECT_EQ(CleanTempFiles(store), kOk);
            EXPECT_TRUE(Names(UnpackFolder()).empty());
        }
        // A fresh store with only the work folder set, built after the first is destroyed, must
        // clean up without reaching the encrypted backup.
        CBackupStore restarted(dir_ / "root");
        restarted.workFolder = WorkFolder();
        EXPECT_EQ(CleanTempFiles(restarted), kOk);
        EXPECT_EQ(Snapshot(encrypted), before);
    }
}

TEST_F(DecryptDriverTest, CleanUpAtStartRemovesOnlyWhatTheProgramMade) {
    const std::string source = SourceBackup("source");
    const auto before = Snapshot(source);
    // What an earlier run that ended badly left: unpacked files, the user's
    // own things that happen to lie there, preview files.
    fs::create_directories(UnpackFolder() + "/sub");
    Spit(UnpackFolder() + "/3d0d7e5fb2ce288813306e4d4636395e047a3d28", "left over");
    Spit(UnpackFolder() + "/.hidden", "kept");
    Spit(UnpackFolder() + "/sub/inner", "kept");
    fs::create_directories(PreviewFolder());
    // Only the tmp.* preview files are expected to go; "tool" and unrelated files stay.
    for (const char* name : {"tmp.jpg", "tmp.avi", "tmp.wav", "tool", "other.txt"}) Spit(PreviewFolder() + name, name);

    CBackupStore fresh(dir_ / "root");
    Reports reports;
    Ready(fresh, reports);
    // The file named like an unpacked one is removed, while the dot file and the subfolder with
    // its contents are kept.
    EXPECT_EQ(CleanTempFiles(fresh), kOk);
    EXPECT_EQ(Names(UnpackFolder()), (std::vector<std::string>{".hidden", "sub"}));
    EXPECT_EQ(Names(UnpackFolder() + "/sub"), std::vector<std::string>{"inner"});
    EXPECT_EQ(Names(PreviewFolder()), (std::vector<std::string>{"other.txt", "tool"}));

    // An unpack folder that is a link to the user's backup is not followed.
    fs::remove_all(UnpackFolder());
    // A link in place of the unpack folder must be left alone, so the user's backup behind it
    // keeps every byte.
    fs::create_directory_symlink(source, UnpackFolder());
    EXPECT_EQ(CleanTempFiles(fresh), kOk);
    EXPECT_EQ(Snapshot(source), before);
}

TEST_F(DecryptDriverTest, OneStoreAtATimeUsesTheUnpackFolder) {
    const std::string source = SourceBackup("source");
    Script({"copy"});
    CBackupStore first(dir_ / "root");
    // Both stores share the same root and work folder, so they contend for one unpack folder.
    CBackupStore second(dir_ / "root");
    Reports reports;
    Ready(first, reports);
    Ready(second, reports);
    std::string unpacked;
    ASSERT_EQ(DecryptBackup("pw", unpacked, first, source), kOk) << first.unpackerError;
    // Filling the first store's list marks the unpack folder as in use by it.
    ListUnpackedFiles(unpacked, first);
    const auto names = Names(unpacked);
    ASSERT_FALSE(names.empty());

    // The second store may neither unpack over the first one's copy nor
    // clean it away while the first one reads it.
    EXPECT_EQ(DecryptBackup("pw", unpacked, second, source), kInvalidParameter);
    EXPECT_NE(second.unpackerError.find("another run"), std::string::npos) << second.unpackerError;
    // Cleaning by the other store still reports kOk but must leave the first store's files in
    // place.
    EXPECT_EQ(CleanTempFiles(second), kOk);
    EXPECT_EQ(Names(unpacked), names);

    EXPECT_EQ(CleanTempFiles(first), kOk);
    EXPECT_TRUE(Names(unpacked).empty());
    // Cleaning also empties the store's list, so no stale paths remain.
    EXPECT_TRUE(first.unpackedFiles.empty());
}

// Used for the nesting case: 200000 repeats of the 7-byte "<array>" make 1,400,000 bytes.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST_F(DecryptDriverTest, ManifestPlistSaysWhetherABackupIsEncrypted) {
    auto xml = [](const std::string& value) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>IsEncrypted</key>\n\t" +
               value + "\n</dict>\n</plist>\n";
    };
    auto binary = [](bool value) {
        // plist_to_bin allocates the output buffer, which is released with plist_to_bin_free. The
        // tree is freed separately.
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "IsEncrypted", plist_new_bool(value ? 1 : 0));
        char* bytes = nullptr;
        std::uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        std::string out(bytes, length);
        plist_to_bin_free(bytes);
        plist_free(root);
        return out;
    };
    struct Case {
        const char* name;
        std::optional<std::string> manifest;  // nullopt: no file
        std::int32_t encrypted;
    };
    // An integer 1 counts as encrypted but the string "true" does not. Any missing, empty,
    // truncated, non-dictionary or unparsable file reads as 0. The explicit length 19 keeps the
    // raw \xff bytes as written.
    const Case cases[] = {
        {"XML true", xml("<true/>"), 1},
        {"XML false", xml("<false/>"), 0},
        {"binary true", binary(true), 1},
        {"binary false", binary(false), 0},
        {"a number", xml("<integer>1</integer>"), 1},
        {"a string is not a flag", xml("<string>true</string>"), 0},
        {"no file", std::nullopt, 0},
        {"empty", std::string(), 0},
        {"cut short", xml("<true/>").substr(0, 60), 0},
        {"not a property list", std::string("bplist00\xff\xff\xff garbage", 19), 0},
        {"not a dictionary", "<plist version=\"1.0\"><array><true/></array></plist>", 0},
        // Deep enough to overflow the parser's stack if it ever saw it.
        {"hostile nesting", "<plist version=\"1.0\">" + Repeat("<array>", 200000) + "</plist>", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so a case with no file cannot see an earlier case's
        // Manifest.plist.
        const std::string folder = dir_ / ("m" + std::to_string(n++));
        fs::create_directories(folder);
        if (c.manifest) Spit(folder + "/Manifest.plist", *c.manifest);
        EXPECT_EQ(IsManifestEncrypted(folder), c.encrypted);
    }
}

}  // namespace
}  // namespace tarvell
