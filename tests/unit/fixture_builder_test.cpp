// The fixture builder must write backups the way iTunes does, or every test
// built on it proves nothing. These check it against the SQLite library and
// libplist rather than against our own readers.
#include "fixture_builder.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>

#include "backup/sha1_name.h"
#include "temp_dir.h"

namespace tarvell::fixtures {
namespace {

TEST(FixtureBuilderTest, InfoPlistIsAPropertyListLibplistReads) {
    DeviceInfo info;
    info.displayName = "A & B";
    // The ampersand checks XML escaping: libplist must hand back the same name.
    std::string xml = InfoPlistXml(info);
    plist_t root = nullptr;
    plist_from_xml(xml.c_str(), static_cast<uint32_t>(xml.size()), &root);
    ASSERT_NE(root, nullptr);
    // plist_get_string_val allocates the string, which the caller frees with free.
    char* name = nullptr;
    plist_get_string_val(plist_dict_get_item(root, "Display Name"), &name);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "A & B");
    std::free(name);
    EXPECT_EQ(plist_get_node_type(plist_dict_get_item(root, "Last Backup Date")), PLIST_DATE);
    plist_free(root);
}

TEST(FixtureBuilderTest, DatabasesComeFromTheRealSchemas) {
    TempDir dir;
    FixtureDatabase db(dir / "sms.db");
    db.ApplySchema("sms_ios6.sql");
    // Insert returns the new row id, used below as the message's handle_id.
    auto handle = db.Insert("handle", {{"id", std::string("+15550100")}, {"service", std::string("SMS")}});
    db.Insert("message", {{"guid", std::string("g1")}, {"text", std::string("hi")}, {"handle_id", handle}});
    db.Close();

    sqlite3* raw = nullptr;
    // Opened read-only straight through SQLite, so the check does not rest on the project's own
    // readers.
    ASSERT_EQ(sqlite3_open_v2((dir / "sms.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT count(*) FROM pragma_table_info('message')", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 38);  // the iOS 6 layout, ROWID included
    sqlite3_finalize(stmt);
    sqlite3_close(raw);
}

TEST(FixtureBuilderTest, BackupFilesLieUnderTheirHashedNames) {
    TempDir dir;
    // The folder name is carried into the info as uniqueIdentifier, as checked at the end.
    BackupBuilder b(dir / "0123456789abcdef0123456789abcdef01234567");
    std::string name = b.AddFile("HomeDomain", "Library/SMS/sms.db", "data");
    b.AddDirectory("HomeDomain", "Library/SMS");
    b.Write();
    // AddFile returns the hashed name the file lies under, which must equal the constant the
    // readers use for the SMS database.
    EXPECT_EQ(name, backup_names::kSms);
    EXPECT_TRUE(std::filesystem::exists(b.folder() + "/" + name));
    for (const char* f : {"Info.plist", "Manifest.mbdb", "Manifest.plist", "Status.plist"})
        EXPECT_TRUE(std::filesystem::exists(b.folder() + "/" + f)) << f;
    EXPECT_EQ(b.info().uniqueIdentifier, "0123456789abcdef0123456789abcdef01234567");
}

}  // namespace
}  // namespace tarvell::fixtures
