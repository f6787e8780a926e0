// The category readers over fixture databases with live and deleted rows.
#include "sqlite/readers.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <vector>

#include "fixture_builder.h"
#include "platform/status_codes.h"
#include "sqlite/substring_index.h"
#include "temp_dir.h"
#include "utc_zone.h"

namespace tarvell {
namespace {

using fixtures::AppleSeconds;
using fixtures::FixtureDatabase;

constexpr std::int64_t kBase = 1398951910;  // 2014-05-01 13:45:10 UTC

// Fixture for the reader tests: a fresh temporary folder for each test, in which AddressBook
// writes a contacts database that the message and call readers join against for names.
class ReadersTest : public testing::Test {
protected:
    // Contacts for the name joins: the first contact whose phone text holds
    // an address names it.
    std::string AddressBook(const std::vector<std::pair<std::string, std::string>>& people) {
        std::string path = dir_ / "AddressBook.sqlitedb";
        FixtureDatabase db(path);
        // With secure_delete off, deleted rows leave their bytes in free space, where the readers
        // can still find them.
        db.Exec("PRAGMA secure_delete=OFF");
        db.ApplySchema("addressbook_ios7_inferred.sql");
        for (const auto& [name, phone] : people)
            db.Insert("ABPersonFullTextSearch_content", {{"c0First", name}, {"c15Phone", phone}});
        return path;
    }

    fixtures::UtcZone utc_;
    fixtures::TempDir dir_;
};

// Zero-padded to twelve digits: Guid(3) ends in 000000000003, so every row gets a distinct
// identifier of the same shape.
std::string Guid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "C1B2C3D4-E5F6-4711-8899-%012d", n);
    return buf;
}

// For each pattern the result is the index of the first text that contains it, or kNoText. Trace:
// 5550100102 appears only in text 2. +1555010010 appears in texts 0 and 2, and 0 wins. The empty
// pattern matches text 0.
TEST(SubstringIndexTest, FirstTextContainingEachPattern) {
    std::vector<std::string_view> texts{"+15550100101 5550100101 ", "ada@example.com", "+15550100102 "};
    std::vector<std::string_view> patterns{"5550100102", "0100101", "example", "missing", "", "+1555010010"};
    auto first = FirstContainingText(texts, patterns);
    EXPECT_EQ(first, (std::vector<std::size_t>{2, 0, 1, kNoText, 0, 0}));
    // With no texts, even the empty pattern finds nothing.
    EXPECT_EQ(FirstContainingText({}, {"a", ""}), (std::vector<std::size_t>{kNoText, kNoText}));
    // Patterns whose first bytes arrive out of order share the automaton's
    // branches correctly.
    EXPECT_EQ(FirstContainingText({"ab"}, {"b", "a", "ab"}), (std::vector<std::size_t>{0, 0, 0}));
    // Overlapping patterns and suffixes of each other.
    auto overlap = FirstContainingText({"xabcabd", "abcd"}, {"abcd", "bca", "bd", "abd"});
    // xabcabd holds abca and abd but not abcd, so abcd falls to text 1, while bca, bd and abd are
    // all found in text 0.
    EXPECT_EQ(overlap, (std::vector<std::size_t>{1, 0, 0, 0}));
}

TEST_F(ReadersTest, MessagesAreJoinedNamedSortedAndGrouped) {
    // Ada and Ada Twin both hold +15550100101, so the name join must take the earlier contact.
    std::string ab = AddressBook({{"Ada", "+15550100101 5550100101 "}, {"Ada Twin", "+15550100101 "},
                                  {"Grace", "grace@example.com "}});
    std::string sms = dir_ / "sms.db";
    {
        FixtureDatabase db(sms);
        db.Exec("PRAGMA secure_delete=OFF");
        db.ApplySchema("sms_ios6.sql");
        // The handles get row ids 1, 2 and 3. The third number is in no contact, which is why map
        // entry 3 comes back unnamed.
        db.Insert("handle", {{"id", std::string("+15550100101")}, {"service", std::string("SMS")}});
        db.Insert("handle", {{"id", std::string("grace@example.com")}, {"service", std::string("iMessage")}});
        db.Insert("handle", {{"id", std::string("+15550199999")}, {"service", std::string("SMS")}});
        const struct {
            std::int64_t handle, minutes;
            const char* text;
        } rows[] = {
            {1, 30, "later message to Ada, sent first into the table"}, {2, 5, "hello Grace, this is a message"},
            {1, 10, "earlier message to Ada with a picture attached"},  {3, 1, "from a stranger, not a contact"},
            {2, 40, "this one gets deleted from Grace's conversation"}, {1, 50, "last message to Ada in the table"},
        };
        int n = 0;
        // Messages get row ids 1 to 6 in table order, dated kBase plus the given minutes.
        // Guid(++n) ties each identifier to its row id.
        for (const auto& r : rows)
            db.Insert("message", {{"guid", Guid(++n)}, {"text", std::string(r.text)}, {"handle_id", r.handle},
                                  {"date", AppleSeconds(kBase + r.minutes * 60)},
                                  {"account_guid", std::string(36, 'a')}});
        db.Insert("attachment", {{"guid", std::string("ATT-1")}, {"filename", std::string("~/Library/SMS/Attachments/IMG_1.JPG")}});
        db.Insert("attachment", {{"guid", std::string("ATT-2")}, {"filename", std::string("~/Library/SMS/Attachments/orphan.JPG")}});
        // Joins message 3, Ada's earliest by date, to attachment 1. Attachment 2 has no join and
        // must not show up anywhere.
        db.Insert("message_attachment_join", {{"message_id", std::int64_t{3}}, {"attachment_id", std::int64_t{1}}});
        // Row 5 is Grace's message at 40 minutes. After this delete it can only be recovered from
        // free space, which is why grace[1] is marked deleted.
        db.Exec("DELETE FROM message WHERE ROWID = 5");
    }
    std::vector<std::int32_t> reports;
    // The lambda captures nothing, so it converts to the plain function pointer ProgressSlice
    // takes. The user pointer carries the report list, and returning 0 lets the reader go on.
    auto record = [](void* user, std::int32_t percent) -> std::int32_t {
        static_cast<std::vector<std::int32_t>*>(user)->push_back(percent);
        return 0;
    };
    MessageMap map;
    std::uint64_t maxRowId = 0;
    EXPECT_EQ(ReadMessages(sms, ab, ProgressSlice{record, &reports, 10, 60}, map, maxRowId), kOk);
    // The values fit start plus width times the share done. With 10 and 60, a fifth done gives 10
    // + 12 = 22, a half gives 40, and the end gives 70, which is reported twice.
    EXPECT_EQ(reports, (std::vector<std::int32_t>{22, 25, 30, 40, 70, 70}));
    // The deleted row 5 does not lower the highest row id, which is row 6.
    EXPECT_EQ(maxRowId, 6u);
    ASSERT_EQ(map.size(), 3u);

    // The map is keyed by handle row id. Entry 1 holds rows 3, 1 and 6, in date order at 10, 30
    // and 50 minutes.
    const auto& ada = map.at(1);
    ASSERT_EQ(ada.size(), 3u);
    EXPECT_EQ(ada[0].text, "earlier message to Ada with a picture attached");  // date order, not table order
    EXPECT_EQ(ada[0].attachment, "~/Library/SMS/Attachments/IMG_1.JPG");
    EXPECT_EQ(ada[0].contactName, "Ada");  // the first contact holding the number
    EXPECT_EQ(ada[0].handle, "+15550100101");
    EXPECT_EQ(ada[1].attachment, "");
    const auto& grace = map.at(2);
    ASSERT_EQ(grace.size(), 2u);
    EXPECT_EQ(grace[1].deleted, 1);
    EXPECT_EQ(grace[1].contactName, "Grace");
    EXPECT_EQ(grace[1].attachment, "");  // a carved row has no key to join an attachment by
    // Handle 3's number is in no contact, so its name stays empty.
    EXPECT_EQ(map.at(3)[0].contactName, "");

    // A stop request skips the remaining steps; the final report still comes
    // and its answer is the result.
    auto stop = [](void* user, std::int32_t percent) -> std::int32_t {
        static_cast<std::vector<std::int32_t>*>(user)->push_back(percent);
        // A non-zero answer asks the reader to stop.
        return 2;
    };
    reports.clear();
    MessageMap none;
    EXPECT_EQ(ReadMessages(sms, ab, ProgressSlice{stop, &reports, 0, 100}, none, maxRowId), 2);
    // With start 0 and width 100, the first step reports 20. The stop then skips the rest, and the
    // closing report is 100.
    EXPECT_EQ(reports, (std::vector<std::int32_t>{20, 100}));
    EXPECT_TRUE(none.empty());

    // Without a callback the address book's open error is the result.
    EXPECT_EQ(ReadMessages(sms, dir_ / "missing.db", ProgressSlice{}, none, maxRowId), ENOENT);
    EXPECT_TRUE(none.empty());
}

TEST_F(ReadersTest, ContactPhonesOneNumberPerLine) {
    struct Case {
        const char* phone;
        const char* lines;
    };
    const Case cases[] = {
        {"+15550100101 5550100101 0100101 ", "+15550100101"},  // spellings of one number
        {"5550100101 15550100201 ", "5550100101\n15550100201"},  // third- and fourth-last digits differ
        {"5550100101 15550100111 ", "5550100101"},                // they agree: taken as the same number
        {"123 5550100101 ", "5550100101"},                        // too short to be a number
        {"5550100101", ""},                                       // no blank after it: not taken
    };
    // P0 to P4 take row ids 1 to 5 from the cases, and the nameless contact and No phone take 6
    // and 7.
    std::vector<std::pair<std::string, std::string>> people;
    for (std::size_t i = 0; i < std::size(cases); ++i) people.emplace_back("P" + std::to_string(i), cases[i].phone);
    // A contact with an empty name is listed as No Name, which sorts ahead of the P names.
    people.emplace_back("", "5550100999 ");
    people.emplace_back("No phone", "");
    std::string ab = AddressBook(people);
    {
        // A deleted contact whose row is long enough for a two-byte length
        // (so the freeblock header spares its serial types) with every text
        // short enough for one-byte serial types, like the live rows.
        FixtureDatabase db(ab, FixtureDatabase::kKeep);
        db.Exec("PRAGMA secure_delete=OFF");
        db.Insert("ABPersonFullTextSearch_content",
                  {{"c0First", std::string("Zed Deleted")}, {"c15Phone", std::string("5550100888 ")},
                   {"c16Email", std::string("zed.deleted.someone@mail.example.com ")},
                   {"c17Address", std::string("12 Long Example Road, Springfield, Exampleshire ")}});
        db.Insert("ABPersonFullTextSearch_content", {{"c0First", std::string("Zoe")}, {"c15Phone", std::string("5550100777 ")}});
        db.Exec("DELETE FROM ABPersonFullTextSearch_content WHERE c0First LIKE 'Zed%'");
    }

    ContactList contacts;
    std::uint64_t maxRowId = 0;
    EXPECT_EQ(ReadContacts(ab, contacts, maxRowId), kOk);
    EXPECT_EQ(maxRowId, 9u);
    // Eight live rows less No phone, plus the recovered Zed, gives the five cases plus three.
    ASSERT_EQ(contacts.size(), std::size(cases) + 3);  // the contact without a phone is left out
    EXPECT_EQ(contacts[0].name, "No Name");             // sorted by name, case ignored
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].phone);
        EXPECT_EQ(contacts[i + 1].name, "P" + std::to_string(i));
        EXPECT_EQ(contacts[i + 1].phone, cases[i].lines);
    }
    // Zed sorts after the P names and before Zoe. The carved row keeps its one number, without the
    // trailing blank.
    EXPECT_EQ(contacts[std::size(cases) + 1].name, "Zed Deleted");
    EXPECT_EQ(contacts[std::size(cases) + 1].deleted, 1);
    EXPECT_EQ(contacts[std::size(cases) + 1].phone, "5550100888");
}

TEST_F(ReadersTest, CallsOfBothLayoutsNamedOnlyByNumbersLongerThanFour) {
    // Ada's phone text also holds 1234, which must not name the 1234 call because four digits are
    // too few.
    std::string ab = AddressBook({{"Ada", "+15550100101 1234 "}});
    std::string old = dir_ / "call_history.db";
    {
        FixtureDatabase db(old);
        db.ApplySchema("callhistory_old.sql");
        // Row order is not date order: this call is a minute later than the one inserted after it.
        db.Insert("call", {{"address", std::string("1234")}, {"date", kBase + 60}, {"duration", std::int64_t{3}}});
        db.Insert("call", {{"address", std::string("+15550100101")}, {"date", kBase}, {"duration", std::int64_t{9}}});
        db.Exec("PRAGMA secure_delete=OFF");
        // Long rows (a two-byte length survives the freeblock header) made of
        // short texts (one-byte serial types, as the learned count assumes).
        for (int i = 0; i < 2; ++i)
            db.Insert("call", {{"address", std::string("+1555010020") + std::to_string(i)}, {"date", kBase + 120 + i},
                               {"name", std::string(50, 'n')}, {"originalAddress", std::string(50, 'o')}});
        // Deletes the first long row, dated kBase + 120, and keeps its twin.
        db.Exec("DELETE FROM call WHERE address = '+15550100200'");
    }
    CallList calls;
    EXPECT_EQ(ReadCalls(old, ab, calls), kOk);
    // Two short live rows, one long live row and the recovered one, sorted by date: Ada at kBase,
    // 1234 a minute later, then the two long rows.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2].phone, "+15550100200");
    EXPECT_EQ(calls[2].deleted, 1);
    EXPECT_EQ(calls[2].date, "2014-05-01 13:47:10");
    EXPECT_EQ(calls[0].phone, "+15550100101");  // by date
    EXPECT_EQ(calls[0].name, "Ada");
    EXPECT_EQ(calls[1].phone, "1234");
    EXPECT_EQ(calls[1].name, "");

    // CallHistory.storedata: the 17-column ZCALLRECORD layout the reader uses.
    std::string newer = dir_ / "CallHistory.storedata";
    {
        FixtureDatabase db(newer);
        // Columns are named by position, so a table of the expected width can be built without the
        // real schema.
        db.CreatePositionalTable("ZCALLRECORD", 17);
        // Date, duration and phone go at positions 10, 11 and 12. The checks below read back the
        // duration and match the phone to Ada.
        db.InsertAt("ZCALLRECORD", {{10, 4.5e8}, {11, std::int64_t{20}}, {12, std::string("+15550100101")}});
    }
    calls.clear();
    EXPECT_EQ(ReadCalls(newer, ab, calls), kOk);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "Ada");
    EXPECT_EQ(calls[0].duration, 20);
}

TEST_F(ReadersTest, NotesTakeTitlesAndLoseTheirHtml) {
    // Bodies in the iOS 6 layout; note rows in the 19-column layout the
    // reader uses (id 11, date 13, title 14).
    std::string path = dir_ / "notes.sqlite";
    {
        FixtureDatabase db(path);
        db.ApplySchema("notes_ios6.sql");
        // ZNOTE is replaced by a positional table, so rows can be placed at the columns the reader
        // reads.
        db.Exec("DROP TABLE ZNOTE");
        db.CreatePositionalTable("ZNOTE", 19);
        // &amp;lt; must come out as &lt;: the ampersand produced by one entity is not read again
        // as the start of another. The opening div becomes a line break, the closing div vanishes,
        // and &nbsp; becomes a space.
        db.Insert("ZNOTEBODY", {{"ZOWNER", std::int64_t{1}}, {"ZCONTENT", std::string("<div>Tom &amp;lt;3 Jerry</div>a&nbsp;b<br>&quot;q&quot; &#39;s&#39;")}});
        // An empty body with no note row of its own yields no entry, which keeps the count at
        // four.
        db.Insert("ZNOTEBODY", {{"ZOWNER", std::int64_t{2}}, {"ZCONTENT", std::string("")}});
        db.InsertAt("ZNOTE", {{11, std::int64_t{1}}, {13, kBase}, {14, std::string("Fish &amp; chips")}});
        db.InsertAt("ZNOTE", {{11, std::int64_t{3}}, {14, std::string("Only a title")}});
        db.Exec("PRAGMA secure_delete=OFF");
        // Deleted below; with secure_delete off its whole text is recovered, as notes[2] checks.
        db.Insert("ZNOTEBODY", {{"ZOWNER", std::int64_t{4}}, {"ZCONTENT", "deleted note " + std::string(200, 'd')}});
        db.Insert("ZNOTEBODY", {{"ZOWNER", std::int64_t{5}}, {"ZCONTENT", std::string("kept")}});
        db.Exec("DELETE FROM ZNOTEBODY WHERE ZOWNER = 4");
    }
    NoteList notes;
    EXPECT_EQ(ReadNotes(path, notes), kOk);
    // Note 1 with its body, the kept body, the recovered body, and note 3 with only a title.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[1].content, "kept");
    EXPECT_EQ(notes[2].deleted, 1);
    EXPECT_EQ(notes[2].content, "deleted note " + std::string(200, 'd'));
    // &amp; in a title decodes to a plain ampersand.
    EXPECT_EQ(notes[0].title, "Fish & chips");
    EXPECT_EQ(notes[0].content, "\nTom &lt;3 Jerrya b\n\"q\" 's'");  // one pass per entity, in order
    EXPECT_EQ(notes[3].title, "Only a title");                       // a leftover note row
}

TEST_F(ReadersTest, WhatsAppChatsGroupsAndTheOwner) {
    // The 28-column era's positions (sessions 20, members 11 columns).
    std::string path = dir_ / "ChatStorage.sqlite";
    {
        FixtureDatabase db(path);
        // Session positions are 16 for the address and 18 for the name. Member positions are 6 for
        // the session row, 8 for the name and 10 for the address.
        db.CreatePositionalTable("ZWACHATSESSION", 20);
        db.CreatePositionalTable("ZWAGROUPMEMBER", 11);
        db.CreatePositionalTable("ZWAMESSAGE", 28);
        db.InsertAt("ZWACHATSESSION", {{16, std::string("15550100101@s.whatsapp.net")}, {18, std::string("Ada")}});
        db.InsertAt("ZWACHATSESSION", {{16, std::string("120363@g.us")}, {18, std::string("Book club")}});
        db.InsertAt("ZWAGROUPMEMBER", {{6, std::int64_t{2}}, {8, std::string("Bob")}, {10, std::string("15550100102@s.whatsapp.net")}});
        db.InsertAt("ZWAGROUPMEMBER", {{6, std::int64_t{2}}, {8, std::string("")}, {10, std::string("15550100103@s.whatsapp.net")}});
        // Message positions are 14 for the session, 15 for the group member, 20 for the date as a
        // double, 10 for whether the message is mine and 26 for the text. Member 0 means none.
        auto msg = [&](std::int64_t chat, std::int64_t member, std::int64_t minute, bool mine, const char* text) {
            db.InsertAt("ZWAMESSAGE", {{14, chat}, {15, member}, {20, static_cast<double>(AppleSeconds(kBase + minute * 60))},
                                       {10, std::int64_t{mine}}, {26, std::string(text)}});
        };
        msg(1, 0, 1, false, "hi from Ada");
        msg(2, 1, 2, false, "Bob in the group, right after Ada's chat");
        msg(2, 2, 3, false, "a member without a name");
        msg(1, 0, 4, true, "my answer to Ada");
        msg(1, 0, 5, false, "Ada wrote this and then deleted it, a long enough message to keep its header intact "
                            "when the freeblock takes its first bytes");
        msg(1, 0, 6, false, "the last word");
        db.Exec("PRAGMA secure_delete=OFF");
        // The positional text column is named c26.
        db.Exec("DELETE FROM ZWAMESSAGE WHERE c26 LIKE 'Ada wrote this%'");
    }
    WhatsAppMap chats;
    EXPECT_EQ(ReadWhatsApp(path, chats), kOk);
    // The reader reports the column count it found in the message table.
    EXPECT_EQ(LastWhatsAppColumnCount(), 28);
    ASSERT_EQ(chats.size(), 2u);
    const auto& ada = chats.at(1);
    ASSERT_EQ(ada.size(), 4u);
    // Chat 1 holds the messages at minutes 1, 4, 5 and 6. The deleted minute-5 message is third
    // and, carved from free space, has no row id.
    EXPECT_EQ(ada[2].deleted, 1);
    EXPECT_EQ(ada[2].rowId, 0);
    EXPECT_EQ(ada[2].senderName, "Ada");
    EXPECT_EQ(ada[0].senderName, "Ada");
    // The number is the address with its @ part removed.
    EXPECT_EQ(ada[0].senderNumber, "15550100101");
    EXPECT_EQ(ada[0].conversationName, "Ada");
    // A message of mine is sent by Me and carries no number.
    EXPECT_EQ(ada[1].senderName, "Me");
    EXPECT_EQ(ada[1].senderNumber, "");
    const auto& group = chats.at(2);
    ASSERT_EQ(group.size(), 2u);  // the group's first message after another chat is kept
    EXPECT_EQ(group[0].senderName, "Bob");
    EXPECT_EQ(group[0].senderNumber, "15550100102");
    // The members' numbers are joined by commas in row order. Bob's name serves as the
    // conversation name, and the session name as the chat title.
    EXPECT_EQ(group[0].conversationIdentifier, "15550100102,15550100103");
    EXPECT_EQ(group[0].conversationName, "Bob");
    EXPECT_EQ(group[0].chatTitle, "Book club");

    std::string empty = dir_ / "NoMessages.sqlite";
    {
        FixtureDatabase db(empty);
        db.CreatePositionalTable("ZWACHATSESSION", 20);
    }
    WhatsAppMap none;
    // With no message table there is nothing to read, and the status says so.
    EXPECT_EQ(ReadWhatsApp(empty, none), kNoWhatsAppMessages);
    EXPECT_TRUE(none.empty());
}

// Lowercase hex MD5 of the text, 32 characters. Each snprintf writes two digits and a NUL, which
// the next pair overwrites, the last NUL landing at hex[32].
std::string Md5(const std::string& text) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

TEST_F(ReadersTest, WeChatChatsByFriendAndDeletedChatsUnderUnknown) {
    // Friend in the older 13-column layout the reader uses (user name 1,
    // nick name 2); chats in the real Chat_ layout.
    std::string path = dir_ / "MM.sqlite";
    // The live chat table is named after the MD5 of the friend's user name, which is how the
    // reader ties it to wxid_ada.
    const std::string live = "Chat_" + Md5("wxid_ada");
    {
        FixtureDatabase db(path);
        // Small pages spread the 60 dropped rows over several pages that go to the free list.
        db.Exec("PRAGMA page_size=1024");
        db.Exec("PRAGMA secure_delete=OFF");
        db.CreatePositionalTable("Friend", 13);
        db.InsertAt("Friend", {{1, std::string("wxid_ada")}, {2, std::string("Ada")}});
        const char* chatColumns = " (TableVer INTEGER DEFAULT 1, MesLocalID INTEGER PRIMARY KEY AUTOINCREMENT, "
                                  "MesSvrID INTEGER DEFAULT 0, CreateTime INTEGER DEFAULT 0, Message TEXT, "
                                  "Status INTEGER DEFAULT 0, ImgStatus INTEGER DEFAULT 0, Type INTEGER, Des INTEGER)";
        db.Exec("CREATE TABLE " + live + chatColumns);
        // deadbeef matches no friend's hash, so whatever is recovered from it falls under Unknown.
        db.Exec("CREATE TABLE Chat_deadbeef" + std::string(chatColumns));
        db.Insert(live, {{"CreateTime", kBase}, {"Message", std::string("ni hao Ada")}, {"Des", std::int64_t{0}}});
        for (int i = 0; i < 60; ++i)
            db.Insert("Chat_deadbeef", {{"CreateTime", kBase + i}, {"Message", "gone chat line " + std::to_string(i)},
                                        {"Des", std::int64_t{1}}});
        db.Exec("DROP TABLE Chat_deadbeef");  // its pages go to the free list
    }
    std::map<std::string, std::vector<ChatMessage>> chats;
    EXPECT_EQ(ReadWeChat(path, chats), kOk);
    ASSERT_EQ(chats.count("wxid_ada"), 1u);
    EXPECT_EQ(chats["wxid_ada"][0].text, "ni hao Ada");
    // Des 0 marks the message as mine.
    EXPECT_EQ(chats["wxid_ada"][0].isFromMe, 1);
    ASSERT_EQ(chats.count("Unknown"), 1u);
    // At least 40 of the 60 lines must be recovered from the free pages; not every one is
    // required.
    EXPECT_GE(chats["Unknown"].size(), 40u);
    for (const auto& m : chats["Unknown"]) {
        EXPECT_EQ(m.deleted, 1);
        EXPECT_EQ(m.text.rfind("gone chat line ", 0), 0u);
    }
}

TEST_F(ReadersTest, QQChatsByPeer) {
    std::string path = dir_ / "QQ.db";
    {
        FixtureDatabase db(path);
        db.Exec("CREATE TABLE tb_c2cTables (name TEXT)");
        // Lists two message tables, but only the first is created, so the reader must skip a
        // listed table that does not exist.
        db.Insert("tb_c2cTables", {{"name", std::string("tb_c2cMsg_10001")}});
        db.Insert("tb_c2cTables", {{"name", std::string("tb_c2cMsg_20002")}});
        db.CreatePositionalTable("tb_c2cMsg_10001", 50);
        // Positions are 1 for the peer, 2 for the time, 4 for the direction flag and 6 for the
        // text. This row is written first but is five seconds later.
        db.InsertAt("tb_c2cMsg_10001", {{1, std::string("10001")}, {2, kBase + 5}, {6, std::string("second")}});
        db.InsertAt("tb_c2cMsg_10001", {{1, std::string("10001")}, {2, kBase}, {4, std::int64_t{0}}, {6, std::string("first")}});
    }
    std::map<std::string, std::vector<ChatMessage>> chats;
    EXPECT_EQ(ReadQQ(path, chats), kOk);
    ASSERT_EQ(chats.size(), 1u);  // the second table does not exist: no chat
    ASSERT_EQ(chats["10001"].size(), 2u);
    // Sorted by time, so the row written second comes first, and its flag of 0 marks it as mine.
    EXPECT_EQ(chats["10001"][0].text, "first");
    EXPECT_EQ(chats["10001"][0].isFromMe, 1);
}

}  // namespace
}  // namespace tarvell
