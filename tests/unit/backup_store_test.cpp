/*
 * Checks how CBackupStore lists a backup root and how the summary functions read the listed
 * entries and select one of them. A fixture builds a root with two real backups, a folder without
 * info, a five-byte stray file and dot-named entries. The tests check that dot names are skipped,
 * that only the two backups give summaries, and that selecting a summary points the store at its
 * folder. They also check that listing again replaces the old list and that the default root is
 * found under XDG_DATA_HOME.
 */
#include "backup/backup_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fixture_builder.h"
#include "platform/status_codes.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

// A backup root as users have it: two backups, a folder that is not one, a
// stray file and the file manager's dot-files.
struct BackupRootFixture {
    fixtures::TempDir dir;
    std::string root = dir / "Backup";
    BackupRootFixture() {
        fixtures::BackupBuilder a(root + "/aaaa");
        a.info().displayName = "First";
        a.Write();
        fixtures::BackupBuilder b(root + "/bbbb");
        b.info().displayName = "Second";
        b.Write();
        std::filesystem::create_directories(root + "/cccc-no-info");
        // Five bytes, which become the whole of listedSize because folders add nothing.
        std::ofstream(root + "/stray.txt") << "12345";
        std::ofstream(root + "/.DS_Store") << "ignored";
        std::filesystem::create_directories(root + "/.hidden-backup");
    }
};

TEST(BackupStoreTest, ListsEveryEntryButDotNamesAndSummarisesTheBackups) {
    BackupRootFixture fx;
    CBackupStore store(fx.root);
    EXPECT_EQ(store.backupFolder, fx.root + "/");
    const std::vector<std::string> expected{fx.root + "/aaaa", fx.root + "/bbbb", fx.root + "/cccc-no-info",
                                            fx.root + "/stray.txt"};
    EXPECT_EQ(store.backupFolders, expected);
    EXPECT_EQ(store.listedSize, 5u);  // folders count 0, the stray file its bytes

    std::vector<BackupSummary> summaries;
    // The folder without info and the stray file give no summary, so only two come back, in
    // listing order.
    EXPECT_EQ(ReadBackupSummaries(store.backupFolders, summaries), kOk);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].displayName, "First");
    EXPECT_EQ(summaries[0].folder, fx.root + "/aaaa");
    EXPECT_EQ(summaries[1].displayName, "Second");

    // Selection copies the summary into the store and moves backupFolder to the chosen backup.
    EXPECT_EQ(SelectBackup(summaries[1], store), kOk);
    EXPECT_EQ(store.backupFolder, fx.root + "/bbbb");
    EXPECT_EQ(store.selectedSummary.displayName, "Second");
    EXPECT_EQ(store.selectedSummary.serialNumber, summaries[1].serialNumber);
}

TEST(BackupStoreTest, RelistingReplacesTheListAndAMissingRootIsEmpty) {
    BackupRootFixture fx;
    CBackupStore store(fx.root);
    ASSERT_EQ(ListBackupsIn(store, fx.root + "/"), kOk);
    EXPECT_EQ(store.backupFolders.size(), 4u);
    // A root that does not exist still returns kOk and clears the previous list of four.
    EXPECT_EQ(ListBackupsIn(store, fx.dir / "nowhere"), kOk);
    EXPECT_TRUE(store.backupFolders.empty());
}

TEST(BackupStoreTest, DefaultRootHangsOffTheApplicationDataFolder) {
    BackupRootFixture fx;
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    // Points the data folder at the fixture so BackupRoot resolves inside it. The old value is
    // kept so it can be restored at the end.
    setenv("XDG_DATA_HOME", fx.dir.path().c_str(), 1);
    std::filesystem::create_directories(fx.dir / "Apple Computer/MobileSync");
    // Moves the fixture's backups to the path BackupRoot builds, so the default-constructed store
    // below finds all four entries.
    std::filesystem::rename(fx.root, fx.dir / "Apple Computer/MobileSync/Backup");

    auto root = BackupRoot();
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(*root, fx.dir / "Apple Computer/MobileSync/Backup/");
    CBackupStore store;
    EXPECT_EQ(store.backupFolder, *root);
    EXPECT_EQ(store.backupFolders.size(), 4u);

    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace tarvell
