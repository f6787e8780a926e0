/*
 * Checks the CSV writers that dump message and contact rows, live and recovered, from fixture
 * databases. Lines splits the output on CRLF and Fields splits a line on commas outside double
 * quotes, so each test can check single fields. The message writer runs with a fixed clock, so the
 * dates of regenerated rows are predictable.
 */
#include "sqlite/row_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture_builder.h"
#include "platform/status_codes.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

using fixtures::FixtureDatabase;

// Reads the file as bytes and splits it on CRLF. A last line without CRLF is kept with a <no CR
// LF> mark, so a missing terminator changes the text being compared.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string all = ss.str();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < all.size();) {
        std::size_t end = all.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(all.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(all.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (char c : line) {
        // Quotes stay in the field, and a doubled quote toggles twice, leaving the quoted state as
        // it was. Trace: "a""b",c gives two fields, the first still holding all its quotes.
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    out.push_back(cur);
    return out;
}

// Zero-padded like the readers' version but with a prefix of its own; Guid(1) is checked verbatim
// in the first line.
std::string Guid(int n) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "B1B2C3D4-E5F6-4711-8899-%012d", n);
    return buf;
}

TEST(RowWriterTest, MessageRowsLiveAndRegenerated) {
    fixtures::TempDir dir;
    std::string path = dir / "sms.db";
    {
        FixtureDatabase db(path);
        db.Exec("PRAGMA secure_delete=OFF");
        db.ApplySchema("sms_ios6.sql");
        for (int n = 1; n <= 6; ++n) {
            // Every row's text holds both kinds of quote and every row has the same three-byte
            // blob. Row 4's handle_id needs six bytes as an integer.
            fixtures::SqlRow row{{"guid", Guid(n)},
                                 {"text", std::string("It's \"row\" ") + std::to_string(n) + " of the dump test"},
                                 {"handle_id", std::int64_t{n == 4 ? 0x10000000000 : 1}},  // a 6-byte integer
                                 {"date", std::int64_t{420000000 + n}},
                                 {"is_from_me", std::int64_t{n % 2}},
                                 {"attributedBody", fixtures::Blob{0x01, 0x27, 0xFF}}};
            // Row 5 lacks an account identifier, which is why nothing is written for it once
            // deleted.
            if (n != 5) row.emplace_back("account_guid", std::string("0E6C2A8B-1D3F-4A5C-8E7D-9F0B1C2D3E4F"));
            db.Insert("message", row);
        }
        // Row 3 (sent) and row 5 (no account identifier) are deleted. (Rows
        // deleted side by side merge into one freeblock, whose second record
        // the freeblock scanner cannot see.)
        db.Exec("DELETE FROM message WHERE ROWID IN (3, 5)");
    }
    std::string out = dir / "sms.csv";
    RowWriterOptions options;
    options.now = 1700000000;
    // The fixed now makes the regenerated date predictable. With 40 passed, the one regenerated
    // row gets row id 41.
    ASSERT_EQ(WriteMessageRows(path, out, 40, options), kOk);
    auto lines = Lines(out);
    ASSERT_EQ(lines.size(), 5u);  // four live rows, one regenerated; row 5 writes nothing

    auto live = Fields(lines[0]);
    ASSERT_EQ(live.size(), 38u);  // the row id stands for column 0; columns 1..37 follow
    EXPECT_EQ(live[0], "1");
    EXPECT_EQ(live[1], "\"" + Guid(1) + "\"");
    // Single quotes are doubled, and so are double quotes, inside one pair of double quotes.
    EXPECT_EQ(live[2], "\"It''s \"\"row\"\" 1 of the dump test\"");
    EXPECT_EQ(live[5], "1");
    EXPECT_EQ(live[8], "0127ff");  // attributedBody as hex, its quote byte kept single
    EXPECT_EQ(live[15], "420000001");
    EXPECT_EQ(Fields(lines[2])[5], "");  // 6-byte integers write an empty value

    auto regenerated = Fields(lines[4]);
    ASSERT_EQ(regenerated.size(), 38u);
    EXPECT_EQ(regenerated[0], "41");
    EXPECT_EQ(regenerated[1], "\"39D52D56-C9A5-358D-0DC3-000000000029\"");
    EXPECT_EQ(regenerated[2], "\"It''s \"\"row\"\" 3 of the dump test\"");
    // Computed from the same fixed now as the options, so it matches the value the writer used.
    const std::string now = std::to_string(ReferenceSecondsNow(1700000000));
    EXPECT_EQ(regenerated[15], now);   // date
    EXPECT_EQ(regenerated[16], "0");   // sent: delivered date 0
    EXPECT_EQ(regenerated[19], "1");
    EXPECT_EQ(regenerated[26], "0");   // sent
    EXPECT_EQ(live[19], "0");          // live rows keep their own values

    // A second run appends.
    ASSERT_EQ(WriteMessageRows(path, out, 40, options), kOk);
    // Five more lines follow the first five, so the file is added to rather than rewritten.
    EXPECT_EQ(Lines(out).size(), 10u);
}

TEST(RowWriterTest, ContactRowsMeasureCandidatesByTheLearnedHeader) {
    fixtures::TempDir dir;
    std::string path = dir / "AddressBook.sqlitedb";
    {
        FixtureDatabase db(path);
        db.Exec("PRAGMA secure_delete=OFF");
        db.ApplySchema("addressbook_ios7_inferred.sql");
        // Three contacts that differ only in first name take row ids 1 to 3, and Bob, the middle
        // one, is deleted.
        for (const char* first : {"Ada", "Bob", "Cat"})
            db.Insert("ABPersonFullTextSearch_content",
                      {{"c0First", std::string(first)}, {"c1Last", std::string("O'Example")},
                       {"c15Phone", std::string("+15550100101 5550100101 ")},
                       {"c17Address", std::string("1 Example Street, Springfield, Exampleshire, 12345 ")},
                       {"c22Date", std::string("last")}});
        db.Exec("DELETE FROM ABPersonFullTextSearch_content WHERE c0First = 'Bob'");
    }
    std::string out = dir / "Contacts.csv";
    // Live Ada and Cat come first, then Bob, recovered under row id 4 even though 0 is passed.
    ASSERT_EQ(WriteContactRows(path, out, 0), kOk);
    auto lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u);
    // The row id, then the quoted names with the apostrophe doubled, and NULL for the unset column
    // after them.
    EXPECT_EQ(lines[0].rfind("1,\"Ada\",\"O''Example\",NULL,", 0), 0u) << lines[0];
    // The line ends with the quoted c22Date text.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 6), "\"last\"");
    EXPECT_EQ(lines[2].rfind("4,\"Bob\",\"O''Example\",", 0), 0u) << lines[2];  // a fresh row id
}

TEST(RowWriterTest, OpenErrorsWriteNothing) {
    fixtures::TempDir dir;
    std::ofstream(dir / "not.db") << "plain text, not a database";
    // A file that is not a database gives kInvalidParameter and a missing one gives ENOENT, and
    // neither call creates the output file.
    EXPECT_EQ(WriteMessageRows(dir / "not.db", dir / "out.csv", 0), kInvalidParameter);
    EXPECT_EQ(WriteContactRows(dir / "missing.db", dir / "out.csv", 0), ENOENT);
    EXPECT_FALSE(std::filesystem::exists(dir / "out.csv"));
}

}  // namespace
}  // namespace tarvell
