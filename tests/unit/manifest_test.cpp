/*
 * Tests reading of the mbdb backup manifest and the hashed file names that go with it.
 * ParseManifest walks the records after the magic and version bytes. For each file or link record
 * with a non-empty domain and path it appends an entry holding the domain-path and its hashed
 * name. It reports its code, record count, truncation and stop offset in a ManifestParseResult.
 * ReadManifest loads a file from disk and passes it to the same parser. Sha1Name is checked
 * against fixed names so that the backup_names constants and the hashing stay in agreement.
 */
#include "backup/manifest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "backup/sha1_name.h"
#include "fixture_builder.h"
#include "platform/status_codes.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

using fixtures::EncodeMbdb;
using fixtures::MbdbRecord;

// Builds a record with only domain, path and mode set; the mode defaults to a regular file.
MbdbRecord File(std::string domain, std::string path, std::uint16_t mode = fixtures::kModeFile) {
    MbdbRecord r;
    r.domain = std::move(domain);
    r.path = std::move(path);
    r.mode = mode;
    return r;
}

// Each name is 40 lowercase hex characters, computed over the domain and path joined by a dash.
TEST(Sha1NameTest, KnownNames) {
    struct Case {
        const char* domainPath;
        const char* name;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"HomeDomain-Library/AddressBook/AddressBook.sqlitedb", backup_names::kAddressBook},
        {"HomeDomain-Library/SMS/sms.db", backup_names::kSms},
        {"HomeDomain-Library/Notes/notes.sqlite", backup_names::kNotes},
        {"HomeDomain-Library/CallHistoryDB/CallHistory.storedata", backup_names::kCallHistoryStoreData},
        {"WirelessDomain-Library/CallHistory/call_history.db", backup_names::kCallHistoryOld},
        {"AppDomainGroup-group.net.whatsapp.WhatsApp.shared-ChatStorage.sqlite",
         backup_names::kWhatsAppShared},
        {"AppDomain-net.whatsapp.WhatsApp-Documents/ChatStorage.sqlite", backup_names::kWhatsAppDocuments},
        // Bytes above 0x7F are hashed as unsigned bytes.
        {"\xC3\xA9", "bf15be717ac1b080b4f1c456692825891ff5073d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domainPath);
        EXPECT_EQ(Sha1Name(c.domainPath), c.name);
    }
}

TEST(ManifestTest, ListsFilesAndLinksButNotDirectoriesOrNamelessRecords) {
    MbdbRecord emptyDomain = File("", "Library/x");
    MbdbRecord emptyPath = File("HomeDomain", "");
    // Records that are not listed are still read in full, so the record after them starts in the
    // right place.
    emptyPath.properties = {{"com.apple.assetsd.UUID", "ABC"}};  // its bytes must still be consumed
    MbdbRecord withStrings = File("MediaDomain", "Library/SMS/Attachments/ab/cd/IMG_1.jpg");
    withStrings.linkTarget = "";
    withStrings.dataHash = std::string(20, '\x11');
    withStrings.encryptionKey = std::string(44, '\x22');
    // Empty property names and values must be read as zero-length strings, not taken as the end of
    // the record.
    withStrings.properties = {{"a", ""}, {"", "b"}};
    auto bytes = EncodeMbdb({
        File("HomeDomain", "Library", fixtures::kModeDirectory),
        File("HomeDomain", "Library/SMS/sms.db"),
        emptyDomain,
        emptyPath,
        File("HomeDomain", "Library/link", fixtures::kModeSymlink),
        withStrings,
        File("HomeDomain", "Library/SMS/sms.db"),  // duplicates are kept
    });

    ManifestList list;
    auto result = ParseManifest(bytes, list);
    EXPECT_EQ(result.code, kOk);
    EXPECT_FALSE(result.truncated);
    // recordCount counts all seven records. Only four are listed, because the directory and the
    // records with an empty domain or empty path are dropped. The list keeps file order.
    EXPECT_EQ(result.recordCount, 7u);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].domainPath, "HomeDomain-Library/SMS/sms.db");
    EXPECT_EQ(list[0].hashedName, backup_names::kSms);
    EXPECT_EQ(list[1].domainPath, "HomeDomain-Library/link");
    EXPECT_EQ(list[2].domainPath, "MediaDomain-Library/SMS/Attachments/ab/cd/IMG_1.jpg");
    EXPECT_EQ(list[3].hashedName, backup_names::kSms);
}

TEST(ManifestTest, EmptyStringMarkerConsumesOnlyItsLength) {
    // Written by hand: 0xFFFF for link target, hash and key, then the fixed fields.
    std::vector<std::uint8_t> bytes{'m', 'b', 'd', 'b', 5, 0};
    // Writes a two-byte big-endian length, then the bytes.
    auto str = [&](std::string_view s) {
        bytes.push_back(static_cast<std::uint8_t>(s.size() >> 8));
        bytes.push_back(static_cast<std::uint8_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    };
    str("D");
    str("p");
    // A length of 0xFFFF marks an empty string and consumes only the two length bytes.
    for (int i = 0; i < 3; ++i) bytes.insert(bytes.end(), {0xFF, 0xFF});
    bytes.insert(bytes.end(), {0x81, 0xA4});
    // The fixed fields take 8+4+4+12+8+1 = 37 zero bytes.
    bytes.insert(bytes.end(), 8 + 4 + 4 + 12 + 8 + 1, 0);
    bytes.push_back(0);  // no properties
    str("D");             // a second record must start right here
    str("q");
    bytes.insert(bytes.end(), {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00});  // L = 0 is empty too
    bytes.insert(bytes.end(), {0x81, 0xA4});
    // The 37 fixed bytes plus a property count of 0.
    bytes.insert(bytes.end(), 8 + 4 + 4 + 12 + 8 + 1 + 1, 0);

    ManifestList list;
    auto result = ParseManifest(bytes, list);
    EXPECT_EQ(result.code, kOk);
    EXPECT_FALSE(result.truncated);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].domainPath, "D-p");
    EXPECT_EQ(list[1].domainPath, "D-q");
}

TEST(ManifestTest, HeaderOnlyAndForeignFiles) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::int32_t code;
    };
    // Any magic other than lowercase mbdb, including a cut-off one, is refused. The magic alone,
    // or with part or all of the version, parses as an empty manifest that is not truncated.
    const Case cases[] = {
        {{}, kInvalidParameter},
        {{'m', 'b', 'd'}, kInvalidParameter},
        {{'M', 'B', 'D', 'B', 5, 0}, kInvalidParameter},
        {{'S', 'Q', 'L', 'i', 't', 'e'}, kInvalidParameter},
        {{'m', 'b', 'd', 'b'}, kOk},
        {{'m', 'b', 'd', 'b', 5}, kOk},
        {{'m', 'b', 'd', 'b', 5, 0}, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        ManifestList list;
        auto result = ParseManifest(c.bytes, list);
        EXPECT_EQ(result.code, c.code);
        EXPECT_FALSE(result.truncated);
        EXPECT_TRUE(list.empty());
    }
}

// Every prefix of a valid manifest: the whole records before the cut are
// listed, the cut record is dropped, and nothing reads past the buffer (the
// sanitizer build checks the last part).
TEST(ManifestTest, EveryTruncationKeepsTheWholeRecordsBeforeIt) {
    MbdbRecord second = File("AppDomain-com.example.notes", "Documents/a.db");
    second.properties = {{"name", "value"}, {"k", "v"}};
    second.dataHash = std::string(20, 'h');
    auto first = EncodeMbdb({File("HomeDomain", "Library/SMS/sms.db")});
    auto full = EncodeMbdb({File("HomeDomain", "Library/SMS/sms.db"), second});

    // Cuts run from just after the 6-byte header up to one byte short of the whole.
    for (std::size_t cut = 6; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        // An exact copy of the prefix on the heap, so any overread is caught.
        std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        ManifestList list;
        auto result = ParseManifest(prefix, list);
        EXPECT_EQ(result.code, kOk);
        // The first record is listed once the cut reaches its end.
        std::size_t whole = cut >= first.size() ? 1 : 0;
        EXPECT_EQ(list.size(), whole);
        // Only a cut at 6 or exactly at the first record's end falls on a record boundary; every
        // other cut leaves a partial record.
        EXPECT_EQ(result.truncated, cut != 6 && cut != first.size());
        if (result.truncated) {
            // stopOffset is where the cut record began: 6 for the first record, first.size() for
            // the second.
            EXPECT_EQ(result.stopOffset, whole ? first.size() : 6u);
        }
    }
}

TEST(ManifestTest, LengthsAndCountsThatRunPastTheEnd) {
    // Declares a 0xFFFE-byte string with only one byte present.
    std::vector<std::uint8_t> hugeString{'m', 'b', 'd', 'b', 5, 0, 0xFF, 0xFE, 'a'};
    auto hugeCount = EncodeMbdb({File("D", "p")});
    hugeCount.back() = 0xFF;  // 255 properties announced, none present
    for (const auto* bytes : {&hugeString, &hugeCount}) {
        ManifestList list;
        auto result = ParseManifest(*bytes, list);
        // A length or count that overruns the buffer is reported as truncation, with kOk and an
        // empty list, not as an error code.
        EXPECT_EQ(result.code, kOk);
        EXPECT_TRUE(result.truncated);
        EXPECT_TRUE(list.empty());
    }
}

TEST(ManifestTest, ReadManifestCodes) {
    fixtures::TempDir dir;
    ManifestList list;
    // An empty path is a bad parameter. A missing file and a directory both fail to open.
    EXPECT_EQ(ReadManifest("", list), kInvalidParameter);
    EXPECT_EQ(ReadManifest(dir / "missing.mbdb", list), kCannotOpenFile);
    std::filesystem::create_directory(dir / "folder.mbdb");
    EXPECT_EQ(ReadManifest(dir / "folder.mbdb", list), kCannotOpenFile);

    fixtures::BackupBuilder backup(dir / "backup");
    backup.AddFile("HomeDomain", "Library/SMS/sms.db", "x");
    backup.Write();
    ManifestParseResult details;
    // details is optional and receives the parse result.
    EXPECT_EQ(ReadManifest(dir / "backup/Manifest.mbdb", list, &details), kOk);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(details.recordCount, 1u);
    // Appends: a second read doubles the list.
    EXPECT_EQ(ReadManifest(dir / "backup/Manifest.mbdb", list), kOk);
    EXPECT_EQ(list.size(), 2u);
    // A file in the backup that is not a manifest is refused and leaves the list as it was.
    EXPECT_EQ(ReadManifest(dir / "backup/Info.plist", list), kInvalidParameter);
    EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace tarvell
