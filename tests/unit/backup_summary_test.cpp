/*
 * Checks how a backup's summary is read. The stored backup date is rewritten to local time by
 * whole hours. Info.plist text is parsed line by line into name, phone and serial, with a line
 * buffer of fixed size. ReadBackupSummary fills a summary from a folder, and encryption is judged
 * from the address book's first bytes. Most tests are tables of cases run under SCOPED_TRACE, so a
 * failure names its case. Fixture files come from BackupBuilder and InfoPlistXml inside a TempDir.
 */
#include "backup/backup_summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backup/sha1_name.h"
#include "fixture_builder.h"
#include "platform/status_codes.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

// Binary mode writes CR LF and other raw bytes exactly as given.
void WriteText(const std::string& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(BackupSummaryTest, HourMovesByWholeHoursOfTheStandardBias) {
    struct Case {
        const char* stored;
        int biasMinutes;
        const char* local;
    };
    // A negative bias adds hours and a positive one subtracts them, truncated to whole hours. For
    // example, -330 becomes 5 hours, so 13:45 turns into 18:45. With -120, 23 + 2 = 25 wraps to 01
    // and the date is unchanged; with 300, 3 - 5 wraps to 22. A bias of 59 shifts nothing, and
    // -1440 shifts 24 hours back to the same hour. Text without a time is returned as it is. Where
    // there is a time, the T becomes a space and nothing from the Z onward is kept.
    const Case cases[] = {
        {"2014-05-01T13:45:10Z", 0, "2014-05-01 13:45:10"},
        {"2014-05-01T13:45:10Z", -330, "2014-05-01 18:45:10"},  // +5:30 moves by 5, not 5.5
        {"2014-05-01T23:45:10Z", -120, "2014-05-01 01:45:10"},  // wraps; the date stays
        {"2014-05-01T03:00:00Z", 300, "2014-05-01 22:00:00"},
        {"2014-05-01T03:00:00Z", 59, "2014-05-01 03:00:00"},    // under an hour: no shift
        {"2014-05-01T03:00:00Z", -1440, "2014-05-01 03:00:00"}, // a whole day wraps to itself
        {"2014-05-01T03:00:00.123Z trailing", 0, "2014-05-01 03:00:00.123"},
        {"2014-05-01", -60, "2014-05-01"},
        {"2014-05-01Tx", -60, "2014-05-01 x"},
        {"", -60, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << " bias " << c.biasMinutes);
        EXPECT_EQ(LocalBackupDate(c.stored, c.biasMinutes), c.local);
    }
}

TEST(BackupSummaryTest, ReadsTheFourValuesOfAnITunesInfoPlist) {
    fixtures::DeviceInfo info;
    info.displayName = "Ada's iPhone & \xE2\x98\x85";  // written escaped, read back as typed
    info.lastBackupDate = "2014-05-01T13:45:10Z";
    BackupSummary s;
    // A bias of -120 adds two hours, so the stored 13:45:10 is read back as 15:45:10.
    ParseBackupSummaryText(fixtures::InfoPlistXml(info), -120, s);
    EXPECT_EQ(s.displayName, "Ada's iPhone & \xE2\x98\x85");
    EXPECT_EQ(s.lastBackupDate, "2014-05-01 15:45:10");
    EXPECT_EQ(s.phoneNumber, info.phoneNumber);
    EXPECT_EQ(s.serialNumber, info.serialNumber);
}

TEST(BackupSummaryTest, DamagedOrForeignFilesLeaveFieldsEmpty) {
    fixtures::DeviceInfo noSerial;
    noSerial.withSerialNumber = false;
    auto binary = fixtures::InfoPlistBinary(fixtures::DeviceInfo{});
    struct Case {
        const char* name;
        std::string content;
        const char* displayName;
        const char* phone;
        const char* serial;
    };
    // Parsing works on text lines only. A binary plist and a key with no following value line
    // therefore give nothing, while CR LF endings and a missing final newline still parse. Reading
    // ends once the serial number is found, so a phone number after it is lost. An ill-formed byte
    // becomes U+FFFD. Unknown entities and a surrogate reference stay as written, while &#65; is
    // decoded to A.
    const Case cases[] = {
        // Read to its end; the rest is kept.
        {"no serial number", fixtures::InfoPlistXml(noSerial), "Sample iPhone", "+1 (555) 010-0199", ""},
        {"binary plist", std::string(binary.begin(), binary.end()), "", "", ""},
        {"value line without opening tag", "<key>Display Name</key>\nSample</string>\n", "", "", ""},
        {"value line without closing tag", "<key>Display Name</key>\n<string>Sample\n", "", "", ""},
        {"key on the last line", "<key>Serial Number</key>", "", "", ""},
        {"empty file", "", "", "", ""},
        {"no newline at the end", "<key>Phone Number</key>\n<string>123</string>", "", "123", ""},
        {"CR LF lines", "<key>Phone Number</key>\r\n<string>123</string>\r\n", "", "123", ""},
        {"stops after the serial number",
         "<key>Serial Number</key>\n<string>S1</string>\n<key>Phone Number</key>\n<string>9</string>\n", "",
         "", "S1"},
        {"ill-formed UTF-8 in the name", "<key>Display Name</key>\n<string>A\xFF</string>\n",
         "A\xEF\xBF\xBD", "", ""},
        {"unknown entity kept", "<key>Display Name</key>\n<string>a &bogus; &#xD800; &#65;</string>\n",
         "a &bogus; &#xD800; A", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupSummary s;
        // A bias of 0 leaves any date unshifted, so only the three text fields are compared.
        ParseBackupSummaryText(c.content, 0, s);
        EXPECT_EQ(s.displayName, c.displayName);
        EXPECT_EQ(s.phoneNumber, c.phone);
        EXPECT_EQ(s.serialNumber, c.serial);
    }
}

TEST(BackupSummaryTest, LongLinesAreReadInPiecesLikeAFixedLineBuffer) {
    // A key line longer than the line buffer: its tail is a line of its own,
    // so the value line is the tail, which holds no "<string>".
    std::string longKey = std::string(2100, ' ') + "<key>Phone Number</key>\n<string>1</string>\n";
    // The long run of spaces pushes the value line past the line buffer. The piece that holds the
    // start of the line then lacks the tags, and the phone stays empty.
    std::string longValue = "<key>Phone Number</key>\n" + std::string(2046, ' ') + "<string>1</string>\n";
    BackupSummary a, b;
    ParseBackupSummaryText(longKey, 0, a);
    ParseBackupSummaryText(longValue, 0, b);
    EXPECT_EQ(a.phoneNumber, "1");
    EXPECT_EQ(b.phoneNumber, "");
}

TEST(BackupSummaryTest, ReadBackupSummaryFillsFolderAndEncryption) {
    fixtures::TempDir dir;
    fixtures::BackupBuilder backup(dir / "b1");
    backup.AddFile("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb",
                   std::string("SQLite format 3") + '\0' + std::string(100, 'x'));
    backup.Write();

    BackupSummary s;
    // The address book written above starts with the plain SQLite header, so encrypted comes back
    // 0.
    ASSERT_EQ(ReadBackupSummary(backup.folder(), 0, s), kOk);
    EXPECT_EQ(s.folder, backup.folder());
    EXPECT_EQ(s.encrypted, 0);
    EXPECT_EQ(s.displayName, "Sample iPhone");
    EXPECT_EQ(s.lastBackupDate, "2014-05-01 13:45:10");

    BackupSummary untouched;
    untouched.displayName = "kept";
    std::filesystem::create_directory(dir / "empty");
    // A folder without Info.plist is rejected, and the summary passed in is not modified.
    EXPECT_EQ(ReadBackupSummary(dir / "empty", 0, untouched), kInvalidParameter);
    EXPECT_EQ(untouched.displayName, "kept");
    std::filesystem::create_directory(dir / "plist-is-a-folder");
    // An Info.plist that is a folder is rejected in the same way.
    std::filesystem::create_directory(dir / "plist-is-a-folder/Info.plist");
    EXPECT_EQ(ReadBackupSummary(dir / "plist-is-a-folder", 0, untouched), kInvalidParameter);
}

TEST(BackupSummaryTest, EncryptionIsToldByTheAddressBookHeader) {
    struct Case {
        const char* name;
        const char* fileName;  // nullptr: no address book at all
        std::string head;
        std::int32_t encrypted;
    };
    const std::string ab = backup_names::kAddressBook;
    // Case is ignored when the header is compared: six mixed-case bytes still read as plain, while
    // a three-byte file counts as encrypted. An address book with the .mddata suffix is judged by
    // the same rule.
    const Case cases[] = {
        {"no address book", nullptr, "", 0},
        {"plain", "", std::string("SQLite format 3") + '\0', 0},
        {"lower-case header", "", "sqlite format 3", 0},
        {"mixed case", "", "sQLITe", 0},
        {"ciphertext", "", std::string("\x8f\x1c\x02\xaa\x90\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa", 16), 1},
        {"shorter than the header", "", "SQL", 1},
        {"mddata twin", ".mddata", "\x01\x02\x03\x04\x05\x06", 1},
        {"plain mddata twin", ".mddata", "SQLite format 3", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::TempDir dir;
        // With a null name nothing is written, so the folder holds no address book and the answer
        // is 0.
        if (c.fileName) WriteText(dir / (ab + c.fileName), c.head);
        EXPECT_EQ(IsBackupEncrypted(dir.path()), c.encrypted);
    }
}

}  // namespace
}  // namespace tarvell
