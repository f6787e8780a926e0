// Carving live and deleted rows out of databases made with the real SQLite
// library, with secure_delete off as on a phone: single deleted rows land in
// freeblocks, deleted runs of rows free whole pages, long rows overflow.
#include "sqlite/carve_members.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "fixture_builder.h"
#include "platform/status_codes.h"
#include "sqlite/record_decoder.h"
#include "temp_dir.h"
#include "utc_zone.h"

namespace tarvell {
namespace {

using fixtures::AppleSeconds;
using fixtures::FixtureDatabase;

constexpr std::int64_t kBase = 1398951910;  // 2014-05-01 13:45:10 UTC

// Local times in these tests are UTC.
class CarveTest : public testing::Test {
protected:
    // Declared first, so TZ is already UTC when the folder is made. Because members are destroyed
    // in reverse order, the zone is restored only after the folder is removed.
    fixtures::UtcZone utc_;
    // A fresh folder for each test. Tests that need several databases give each one its own name
    // inside it.
    fixtures::TempDir dir_;
};

// Pads n to twelve digits so every guid has 36 characters. For example, Guid(7) ends in
// 000000000007, and the 40-byte buffer holds that plus the terminator.
std::string Guid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "A1B2C3D4-E5F6-4711-8899-%012d", n);
    return buf;
}

// The fixed prefix is 15 characters long. FreePagesAreAttributedByTheirColumnCount relies on this
// when it reads n back with substr(15).
std::string MessageText(int n) { return "Message number " + std::to_string(n) + " about the weekend plans."; }

// sms.db of the iOS 6 layout with `count` messages over two handles.
void AddMessages(FixtureDatabase& db, int count, int first = 1) {
    // Covers numbers first through first + count - 1. Message n goes on handle 1 + n % 2, so odd
    // numbers land on handle 2. Its date is kBase + n * 60 seconds, and it counts as from me only
    // when n is a multiple of 3. Message 7 is therefore on handle 2, seven minutes after kBase and
    // not from me, while message 9 is from me.
    for (int n = first; n < first + count; ++n) {
        db.Insert("message", {{"guid", Guid(n)},
                              {"text", MessageText(n)},
                              {"handle_id", std::int64_t{1 + n % 2}},
                              {"service", std::string("SMS")},
                              {"account_guid", std::string("0E6C2A8B-1D3F-4A5C-8E7D-9F0B1C2D3E4F")},
                              {"date", AppleSeconds(kBase + n * 60)},
                              {"is_from_me", std::int64_t{n % 3 == 0}}});
    }
}

// page_size is set before the schema creates any table, because SQLite fixes the page size once
// the file has content. secure_delete OFF leaves deleted rows' bytes on their pages for the
// carver. The two handles get row ids 1 and 2, and an empty deletions string runs nothing.
std::string MakeSmsDb(const fixtures::TempDir& dir, const std::string& name, int pageSize, int count,
                      const std::string& deletions) {
    std::string path = dir / name;
    FixtureDatabase db(path);
    db.Exec("PRAGMA page_size=" + std::to_string(pageSize));
    db.Exec("PRAGMA secure_delete=OFF");
    db.ApplySchema("sms_ios6.sql");
    db.Insert("handle", {{"id", std::string("+15550100101")}, {"service", std::string("SMS")}});
    db.Insert("handle", {{"id", std::string("grace@example.com")}, {"service", std::string("iMessage")}});
    AddMessages(db, count);
    if (!deletions.empty()) db.Exec(deletions);
    return path;
}

// Keys the rows with the given deleted value by their text. emplace keeps the first row when a
// text repeats, so a row found twice counts once.
std::map<std::string, MessageRecord> ByText(const std::vector<MessageRecord>& rows, int deleted) {
    std::map<std::string, MessageRecord> out;
    for (const auto& r : rows)
        if (r.deleted == deleted) out.emplace(r.text, r);
    return out;
}

TEST_F(CarveTest, MessagesLiveAndFromFreeblocks) {
    // Deleting row ids 10 and 20 out of 40 leaves 38 live rows. The two deleted cells become
    // freeblocks on their page.
    std::string path = MakeSmsDb(dir_, "sms.db", 4096, 40, "DELETE FROM message WHERE ROWID IN (10, 20)");
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<MessageRecord> rows;
    EXPECT_EQ(CarveMessages(file, rows), kOk);

    auto live = ByText(rows, 0);
    EXPECT_EQ(live.size(), 38u);
    const auto& seven = live.at(MessageText(7));
    EXPECT_EQ(seven.rowId, 7);
    // Message 7 is odd, so its handle is 2. Its date is kBase plus 7 * 60 seconds, shown in the
    // fixture's UTC.
    EXPECT_EQ(seven.handleId, 2);
    EXPECT_EQ(seven.date, "2014-05-01 13:52:10");
    EXPECT_EQ(seven.isFromMe, 0);
    EXPECT_EQ(live.at(MessageText(9)).isFromMe, 1);
    // maxRowId is the largest live row id, here 40.
    EXPECT_EQ(file.maxRowId, 40u);

    // The freeblock's header overwrote the payload length, row id and header
    // length; the record is read from its first serial type.
    auto carved = ByText(rows, 1);
    ASSERT_EQ(carved.count(MessageText(10)), 1u);
    ASSERT_EQ(carved.count(MessageText(20)), 1u);
    const auto& ten = carved.at(MessageText(10));
    EXPECT_EQ(ten.rowId, 0);
    // Message 10 is even, so it is on handle 1. Its date is kBase + 600 seconds.
    EXPECT_EQ(ten.handleId, 1);
    EXPECT_EQ(ten.date, "2014-05-01 13:55:10");
    EXPECT_EQ(ten.isFromMe, 0);
    // Only the two deleted texts may appear among the carved rows.
    for (const auto& [text, r] : carved) EXPECT_TRUE(text == MessageText(10) || text == MessageText(20)) << text;
}

TEST_F(CarveTest, FreePagesAreAttributedByTheirColumnCount) {
    // Deleting 100 through 220 removes 121 of 300 rows and leaves 179. With 1024-byte pages, whole
    // pages empty and go onto the free list.
    std::string path = MakeSmsDb(dir_, "sms.db", 1024, 300, "DELETE FROM message WHERE ROWID BETWEEN 100 AND 220");
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    ASSERT_FALSE(file.freePages.empty());
    std::vector<MessageRecord> rows;
    EXPECT_EQ(CarveMessages(file, rows), kOk);
    EXPECT_EQ(ByText(rows, 0).size(), 179u);

    // Whole pages of deleted rows sit on the free list; their intact cells
    // keep their row ids.
    std::set<int> recovered;
    for (const auto& r : rows) {
        if (!r.deleted) continue;
        // substr(15) skips the "Message number " prefix, and atoi stops at the space after the
        // number.
        int n = std::atoi(r.text.substr(15).c_str());
        EXPECT_EQ(r.text, MessageText(n));
        // Besides deleted rows, stale copies of live rows that SQLite moved
        // between pages come back too: they are evidence, not errors.
        EXPECT_TRUE((n >= 100 && n <= 220) || (n > 0 && n <= 300)) << r.text;
        // A row id of 0 means it was not recovered. Any other value must equal the number in the
        // text.
        if (r.rowId != 0) {
            EXPECT_EQ(r.rowId, n);
        }
        if (n >= 100 && n <= 220) recovered.insert(n);
    }
    // At least 100 of the 121 deleted rows must come back.
    EXPECT_GE(recovered.size(), 100u);

    // The same free pages are not handles: a handle carve takes nothing from them.
    std::vector<HandleEntry> handles;
    // The handle table still holds only its two live rows, and the message table's free pages add
    // none to it.
    EXPECT_EQ(CarveHandles(file, handles), kOk);
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_EQ(handles[1].address, "grace@example.com");
    EXPECT_EQ(handles[1].rowId, 2);
}

TEST_F(CarveTest, MessageChecksRejectGarbage) {
    std::string path = dir_ / "checks.db";
    {
        // The scope ends the FixtureDatabase before the file is opened for carving.
        FixtureDatabase db(path);
        db.Exec("PRAGMA secure_delete=OFF");
        db.ApplySchema("sms_ios6.sql");
        AddMessages(db, 3);
        // A live row with ill-formed UTF-8 would show replacement characters.
        db.Insert("message", {{"guid", Guid(50)}, {"text", std::string("caf\xC3\x28 ok")}});
        // A zero byte inside the text.
        db.Insert("message", {{"guid", Guid(51)}, {"text", std::string("zero\0inside", 11)}});
        // Only a trailing zero is tolerated: this row comes back as "trailing zero". The row with
        // a zero in the middle is dropped whole rather than cut short at the zero.
        db.Insert("message", {{"guid", Guid(52)}, {"text", std::string("trailing zero\0", 14)}});
        // A deleted row whose identifier holds a zero byte is no message to
        // the freeblock scanner.
        std::string badGuid = Guid(53);
        // Puts a zero byte in the fifth character of the identifier.
        badGuid[4] = '\0';
        db.Insert("message", {{"guid", badGuid}, {"text", std::string("deleted with a broken identifier")},
                              {"account_guid", std::string(36, 'x')}});
        AddMessages(db, 3, 60);
        db.Exec("DELETE FROM message WHERE text = 'deleted with a broken identifier'");
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<MessageRecord> rows;
    EXPECT_EQ(CarveMessages(file, rows), kOk);
    std::set<std::string> texts;
    for (const auto& r : rows) texts.insert(r.text);
    EXPECT_EQ(texts.count("caf\xC3\x28 ok"), 0u);
    EXPECT_EQ(texts.count("zero"), 0u);
    EXPECT_EQ(texts.count("trailing zero"), 1u);
    EXPECT_EQ(texts.count("deleted with a broken identifier"), 0u);
    // Seven rows in all: three before, three after and the one with the trailing zero. The
    // ill-formed row, the embedded-zero row and the deleted row with the broken identifier are all
    // rejected.
    EXPECT_EQ(rows.size(), 7u);
}

TEST_F(CarveTest, APageWithNoCellsIsScannedWhole) {
    // Twelve rows fit on the table's root page, and nothing is deleted.
    std::string path = MakeSmsDb(dir_, "sms.db", 4096, 12, "");
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<std::uint8_t> page;
    ASSERT_EQ(file.ReadPage(0, page), kOk);
    // Takes the first root page found for the message table in the schema on the first page.
    std::uint32_t root = *file.FindTableRoots(page, "message").begin();
    // Empty the page's bookkeeping the way dropping its last cell does, and
    // leave the cell bytes where they were.
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(std::uint64_t{root} * 4096 + 1));
        // Read as a SQLite b-tree page header from its second byte, these bytes mean no first
        // freeblock, a cell count of 0 and a content start of 0x1000, which is the end of a
        // 4096-byte page.
        const char zeros[6] = {0, 0, 0, 0, 0x10, 0};
        f.write(zeros, 6);
    }
    // Opened again, now that the header bytes have changed on disk.
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<MessageRecord> rows;
    EXPECT_EQ(CarveMessages(file, rows), kOk);
    std::set<std::string> texts;
    for (const auto& r : rows) {
        // With a cell count of zero no cell is live, so every row found is reported as deleted.
        EXPECT_EQ(r.deleted, 1);
        texts.insert(r.text);
    }
    EXPECT_EQ(texts.size(), 12u);  // each at least once; two scanners may both find a row
}

TEST_F(CarveTest, OverflowingRowsAreReassembledForTablesThatKeepLongText) {
    std::string path = dir_ / "notes.db";
    // 5000 bytes cannot fit on a 1024-byte page, so SQLite puts most of the body on overflow
    // pages, which the carver has to follow.
    const std::string body(5000, 'n');
    {
        FixtureDatabase db(path);
        db.Exec("PRAGMA page_size=1024");
        db.ApplySchema("notes_ios6.sql");
        db.Insert("ZNOTEBODY", {{"Z_PK", std::int64_t{1}}, {"ZOWNER", std::int64_t{7}}, {"ZCONTENT", body}});
        db.Insert("ZNOTEBODY", {{"Z_PK", std::int64_t{2}}, {"ZOWNER", std::int64_t{8}}, {"ZCONTENT", std::string("short")}});
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<NoteRecord> notes;
    EXPECT_EQ(CarveNoteBodies(file, notes), kOk);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].content, body);
    // noteId is taken from ZOWNER, not Z_PK: the first row has Z_PK 1 and ZOWNER 7.
    EXPECT_EQ(notes[0].noteId, 7);
    EXPECT_EQ(notes[1].content, "short");
}

TEST_F(CarveTest, CallsLearnTheirHeaderFromLiveRows) {
    std::string path = dir_ / "call_history.db";
    {
        FixtureDatabase db(path);
        db.Exec("PRAGMA secure_delete=OFF");
        db.ApplySchema("callhistory_old.sql");
        // Row i gets row id i + 1, date kBase + i hours, duration 10 * i and flags i % 2.
        for (int i = 0; i < 6; ++i)
            db.Insert("call", {{"address", std::string("+1555010010") + std::to_string(i)},
                               {"date", kBase + i * 3600},
                               {"duration", std::int64_t{i * 10}},
                               {"flags", std::int64_t{i % 2}},
                               {"originalAddress", std::string(140, 'o')}});  // long rows keep a 2-byte length
        // A seventh call with date 0 and the remaining columns left NULL.
        db.Insert("call", {{"address", std::string("+15550100199")}, {"date", std::int64_t{0}}});
        // Row id 3 is i = 2, the call with phone ending 102 and duration 20.
        db.Exec("DELETE FROM call WHERE ROWID = 3");
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<CallRecord> calls;
    EXPECT_EQ(CarveCalls(file, calls), kOk);
    // CarveCalls leaves the header size it learned from the live rows on the file object.
    EXPECT_EQ(file.learnedHeaderBytes, 13);
    std::map<std::string, CallRecord> byPhone;
    // Deleted rows get a "/deleted" suffix, so a live copy and a carved copy of the same phone do
    // not overwrite each other in the map.
    for (const auto& c : calls) byPhone[c.phone + (c.deleted ? "/deleted" : "")] = c;
    ASSERT_EQ(byPhone.count("+15550100100"), 1u);
    EXPECT_EQ(byPhone["+15550100100"].direction, 1);  // flag stored as the constant 0
    // Flags 1 gives direction 0, the opposite of flags 0.
    EXPECT_EQ(byPhone["+15550100101"].direction, 0);
    EXPECT_EQ(byPhone["+15550100101"].duration, 10);
    // Row i = 1 is kBase plus one hour.
    EXPECT_EQ(byPhone["+15550100101"].date, "2014-05-01 14:45:10");
    EXPECT_EQ(byPhone["+15550100199"].date, "1970-01-01 00:00:00");  // date 0 is the epoch
    ASSERT_EQ(byPhone.count("+15550100102/deleted"), 1u);
    EXPECT_EQ(byPhone["+15550100102/deleted"].duration, 20);
}

TEST_F(CarveTest, NewerCallRecordsUseReferenceDatesAndStoredReals) {
    // CallHistory.storedata's ZCALLRECORD with 17 columns; no public schema
    // of this width exists, so the table follows the reader's positions:
    // 8 originated flag, 10 date, 11 duration, 12 address.
    std::string path = dir_ / "CallHistory.storedata";
    {
        FixtureDatabase db(path);
        // A table 17 columns wide, with values set only at the positions the reader uses.
        db.CreatePositionalTable("ZCALLRECORD", 17);
        db.InsertAt("ZCALLRECORD", {{8, std::int64_t{0}}, {10, 4.5e8}, {11, std::int64_t{75}}, {12, std::string("+15550100111")}});
        db.InsertAt("ZCALLRECORD", {{8, std::int64_t{1}}, {10, std::int64_t{0}}, {11, std::int64_t{5}}, {12, std::string("+15550100112")}});
        // No duration is set for this row.
        db.InsertAt("ZCALLRECORD", {{8, std::int64_t{1}}, {10, 6e8}, {12, std::string("+15550100113")}});
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    // Layout 1 switches CarveCalls to the 17-column positions. The older call test leaves it
    // unset.
    file.callRecordLayout = 1;
    std::vector<CallRecord> calls;
    EXPECT_EQ(CarveCalls(file, calls), kOk);
    ASSERT_EQ(calls.size(), 3u);
    // An originated flag of 0 gives direction 1.
    EXPECT_EQ(calls[0].direction, 1);
    EXPECT_EQ(calls[0].duration, 75);
    // The real 4.5e8 is read as whole reference seconds.
    EXPECT_EQ(calls[0].date, ReferenceTimeText(450000000));
    EXPECT_EQ(calls[1].direction, 0);
    // An integer 0 is the reference moment itself.
    EXPECT_EQ(calls[1].date, "2001-01-01 00:00:00");
    EXPECT_EQ(calls[2].date, ReferenceTimeText(31564544));  // above 2^29 the shortcut no longer holds
}

TEST_F(CarveTest, TimeConversions) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    const std::int64_t feb29 = 68169600;  // 1972-02-29 00:00:00 UTC
    const Case cases[] = {
        {"unix epoch", UnixTimeText(0), "1970-01-01 00:00:00"},
        {"unix", UnixTimeText(kBase), "2014-05-01 13:45:10"},
        {"reference zero", ReferenceTimeText(0), "2001-01-01 00:00:00"},
        {"year moved as text", ReferenceTimeText(feb29), "2003-02-29 00:00:00"},
        {"reference", ReferenceTimeText(AppleSeconds(kBase)), "2014-05-01 13:45:10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text, c.expected);
    }
    // Builds the eight bytes SQLite stores for a real: the double's bit pattern with the most
    // significant byte first.
    auto real = [](double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        std::vector<std::uint8_t> b(8);
        for (int i = 0; i < 8; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        return b;
    };
    EXPECT_EQ(StoredRealSeconds(real(4.5e8)), 450000000);
    // The fraction is dropped, so 4.5e8 + 0.75 gives 450000000.
    EXPECT_EQ(StoredRealSeconds(real(4.5e8 + 0.75)), 450000000);
    // 6e8 does not give 600000000. The expected value matches the date checked for the third call
    // in NewerCallRecordsUseReferenceDatesAndStoredReals.
    EXPECT_EQ(StoredRealSeconds(real(6e8)), 31564544);
}

TEST_F(CarveTest, ContactsJoinNamesAndRejectControlCharactersInPhones) {
    std::string path = dir_ / "AddressBook.sqlitedb";
    {
        FixtureDatabase db(path);
        db.Exec("PRAGMA secure_delete=OFF");
        db.ApplySchema("addressbook_ios7_inferred.sql");
        // Only the name and the phone differ between contacts, and every phone ends in a space.
        auto add = [&](const char* first, const char* last, const char* phone) {
            db.Insert("ABPersonFullTextSearch_content",
                      {{"c0First", std::string(first)}, {"c1Last", std::string(last)},
                       {"c6Organization", std::string("Example Labs")}, {"c15Phone", std::string(phone)},
                       {"c16Email", std::string("someone.with.a.long.address@example.com ")},
                       {"c17Address", std::string("1 Example Street, Springfield, Exampleshire ")}});
        };
        add("Ada", "Example", "+15550100101 5550100101 ");
        add("Bob", "Deleted", "+15550100102 5550100102 ");
        // A 0x01 byte in the phone makes the carver reject this whole contact.
        add("Cat", "Control", "+1555\x01" "0100103 ");
        add("Dan", "Example", "+15550100104 ");
        // With secure_delete off, the deleted contact's cell stays on its page for CarveContacts
        // to find.
        db.Exec("DELETE FROM ABPersonFullTextSearch_content WHERE c0First = 'Bob'");
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<ContactRecord> contacts;
    EXPECT_EQ(CarveContacts(file, contacts), kOk);
    std::map<std::string, ContactRecord> byName;
    // Names are first and last joined by one space.
    for (const auto& c : contacts) byName[c.name] = c;
    EXPECT_EQ(byName.count("Cat Control"), 0u);
    ASSERT_EQ(byName.count("Ada Example"), 1u);
    EXPECT_EQ(byName["Ada Example"].company, "Example Labs");
    // The phone comes back as stored, trailing space included.
    EXPECT_EQ(byName["Ada Example"].phone, "+15550100101 5550100101 ");
    ASSERT_EQ(byName.count("Bob Deleted"), 1u);
    EXPECT_EQ(byName["Bob Deleted"].deleted, 1);
    // The highest live row id is 4; deleting row 2 does not lower it.
    EXPECT_EQ(file.maxContactRowId, 4u);
    EXPECT_GT(file.learnedContactHeaderBytes, 20);
}

TEST_F(CarveTest, WhatsAppMessageColumnsFollowTheTableWidth) {
    // No public schema shows the 23-, 28- and 29-column message tables; these
    // follow the positions the decoder reads (chat key, second key, date,
    // from-me flag, text).
    struct Case {
        int columns;
        int chatKey, senderKey, date, fromMe, text;
    };
    // The 34-column table is read at the same positions as the 23-column one.
    const Case cases[] = {
        {23, 12, 13, 17, 7, 21},
        {28, 14, 15, 20, 10, 26},
        {29, 14, 16, 21, 10, 27},
        {34, 12, 13, 17, 7, 21},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        std::string path = dir_ / ("wa" + std::to_string(c.columns) + ".sqlite");
        {
            FixtureDatabase db(path);
            db.CreatePositionalTable("ZWAMESSAGE", c.columns);
            db.InsertAt("ZWAMESSAGE", {{c.chatKey, std::int64_t{4}}, {c.senderKey, std::int64_t{9}},
                                       {c.date, 4.5e8}, {c.fromMe, std::int64_t{1}},
                                       {c.text, std::string("hello from the group")}});
            // The second row sets no sender key and stores its date as an integer rather than a
            // real. Both forms come back through ReferenceTimeText.
            db.InsertAt("ZWAMESSAGE", {{c.chatKey, std::int64_t{4}}, {c.date, std::int64_t{450000060}},
                                       {c.fromMe, std::int64_t{0}}, {c.text, std::string("reply")}});
        }
        CSqliteFile file;
        ASSERT_EQ(file.Open(path), kOk);
        // The column positions are chosen from this width.
        file.waMessageColumns = c.columns;
        std::vector<WhatsAppMessage> rows;
        EXPECT_EQ(CarveWhatsAppMessages(file, rows), kOk);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].chatKey, 4);
        EXPECT_EQ(rows[0].senderKey, 9);
        EXPECT_EQ(rows[0].isFromMe, 1);
        // rowId is the table row id, 1 for the first insert.
        EXPECT_EQ(rows[0].rowId, 1);
        EXPECT_EQ(rows[0].text, "hello from the group");
        EXPECT_EQ(rows[0].date, ReferenceTimeText(450000000));
        EXPECT_EQ(rows[1].isFromMe, 0);
        EXPECT_EQ(rows[1].date, ReferenceTimeText(450000060));
    }
}

TEST_F(CarveTest, WhatsAppSessionsAndGroupMembers) {
    // Positions as the readers take them for tables of the 28-column era.
    std::string path = dir_ / "ChatStorage.sqlite";
    {
        FixtureDatabase db(path);
        // 20 and 11 columns wide, with values only at the positions the readers use for tables of
        // the 28-column era.
        db.CreatePositionalTable("ZWACHATSESSION", 20);
        db.CreatePositionalTable("ZWAGROUPMEMBER", 11);
        db.InsertAt("ZWACHATSESSION", {{16, std::string("15550100101@s.whatsapp.net")}, {18, std::string("Ada")}});
        db.InsertAt("ZWACHATSESSION", {{16, std::string("no-at-sign")}, {18, std::string("Book club")}});
        db.InsertAt("ZWAGROUPMEMBER", {{6, std::int64_t{2}}, {8, std::string("Bob")},
                                       {10, std::string("15550100102@s.whatsapp.net")}});
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    // 28 selects the session and member positions of that era.
    file.waMessageColumns = 28;
    std::vector<ChatSessionEntry> sessions;
    EXPECT_EQ(CarveWhatsAppSessions(file, sessions), kOk);
    ASSERT_EQ(sessions.size(), 2u);
    // A session's key is its row id.
    EXPECT_EQ(sessions[0].sessionKey, 1);
    // Only the part before the at sign is kept.
    EXPECT_EQ(sessions[0].contactIdentifier, "15550100101");
    EXPECT_EQ(sessions[0].partnerName, "Ada");
    EXPECT_EQ(sessions[1].contactIdentifier, "");  // kept only when it had an at sign
    std::vector<GroupMemberEntry> members;
    EXPECT_EQ(CarveWhatsAppGroupMembers(file, members), kOk);
    ASSERT_EQ(members.size(), 1u);
    // A member's session key is read from its column 6.
    EXPECT_EQ(members[0].sessionKey, 2);
    EXPECT_EQ(members[0].memberName, "Bob");
    EXPECT_EQ(members[0].memberIdentifier, "15550100102");
}

TEST_F(CarveTest, WeChatAndQQTables) {
    std::string path = dir_ / "MM.sqlite";
    const std::string chat = "Chat_1aa88f1d7aab95ef6f25f46053432add";
    {
        FixtureDatabase db(path);
        db.ApplySchema("wechat.sql");
        // Des 0 marks a message as from me and Des 1 as received, as the checks below show.
        db.Insert(chat, {{"CreateTime", kBase}, {"Message", std::string("ni hao")}, {"Des", std::int64_t{0}}});
        // An empty Message: CarveWeChatMessages drops it, leaving two of the three rows.
        db.Insert(chat, {{"CreateTime", kBase + 60}, {"Message", std::string("")}, {"Des", std::int64_t{1}}});
        db.Insert(chat, {{"CreateTime", kBase + 120}, {"Message", std::string("zai jian")}, {"Des", std::int64_t{1}}});
        // QQ's tables, by the reader's positions (no public schema).
        db.Exec("CREATE TABLE tb_c2cTables (name TEXT)");
        // tb_c2cTables lists the message tables by name, and CarveQQConversations finds one
        // conversation from it.
        db.Insert("tb_c2cTables", {{"name", std::string("tb_c2cMsg_10001")}});
        db.CreatePositionalTable("tb_c2cMsg_10001", 50);
        // Column 1 is the peer, column 2 the date, column 4 the direction (0 for from me) and
        // column 6 the text.
        db.InsertAt("tb_c2cMsg_10001", {{1, std::string("10001")}, {2, kBase}, {4, std::int64_t{0}}, {6, std::string("hello qq")}});
        // Same table but a different peer, so the carve for peer 10001 leaves this row out.
        db.InsertAt("tb_c2cMsg_10001", {{1, std::string("20002")}, {2, kBase}, {4, std::int64_t{1}}, {6, std::string("other peer")}});
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<ChatMessage> wechat;
    EXPECT_EQ(CarveWeChatMessages(file, chat, true, wechat), kOk);
    ASSERT_EQ(wechat.size(), 2u);  // the empty message is not kept
    EXPECT_EQ(wechat[0].text, "ni hao");
    EXPECT_EQ(wechat[0].isFromMe, 1);
    EXPECT_EQ(wechat[0].rowId, 1);
    // CreateTime is Unix seconds, shown here in the test's UTC.
    EXPECT_EQ(wechat[0].date, "2014-05-01 13:45:10");
    EXPECT_EQ(wechat[1].isFromMe, 0);

    std::vector<QQConversationEntry> conversations;
    EXPECT_EQ(CarveQQConversations(file, conversations), kOk);
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0].peerId, "10001");
    std::vector<ChatMessage> qq;
    EXPECT_EQ(CarveQQMessages(file, "tb_c2cMsg_10001", "10001", qq), kOk);
    ASSERT_EQ(qq.size(), 1u);
    EXPECT_EQ(qq[0].text, "hello qq");
    EXPECT_EQ(qq[0].isFromMe, 1);
}

TEST_F(CarveTest, DamagedFilesEndRowsNotTheRun) {
    // 200 rows on 1024-byte pages, with rows 50 through 60 deleted.
    std::string path = MakeSmsDb(dir_, "sms.db", 1024, 200, "DELETE FROM message WHERE ROWID BETWEEN 50 AND 60");
    // Cut the file in the middle: the pages before the cut still give rows.
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2 + 100);
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<MessageRecord> rows;
    std::int32_t rc = CarveMessages(file, rows);
    // kShortRead reports the cut, and the rows read before it are still kept.
    EXPECT_EQ(rc, kShortRead);
    EXPECT_FALSE(rows.empty());
    // rfind with position 0 is a prefix test: every row must start with the message prefix, so no
    // garbled text from past the cut is returned.
    for (const auto& r : rows) EXPECT_EQ(r.text.rfind("Message number ", 0), 0u);
}

}  // namespace
}  // namespace tarvell
