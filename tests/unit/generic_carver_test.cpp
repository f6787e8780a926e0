/*
 * Checks the generic SQLite carver in two stages. ParseCreateTable turns a table's CREATE
 * statement into a TableShape: the column names, the index of the column that aliases the row id,
 * and whether the table is WITHOUT ROWID. CarveGeneric then uses that shape to return both live
 * and deleted rows from a file opened through CSqliteFile. The carving tests build real databases
 * with FixtureDatabase, turn secure_delete off, and close the database by ending an inner scope
 * before they open the file.
 */
#include "sqlite/generic_carver.h"

#include <gtest/gtest.h>

#include "fixture_builder.h"
#include "platform/status_codes.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

// Each case pins down the columns, the alias index and the WITHOUT ROWID flag. Table constraints
// are not columns, and quoted names lose their quotes. Commas inside quotes, defaults or type
// arguments do not split a column. Only a lone INTEGER key counts as the alias: INT, DESC, a
// two-column key and WITHOUT ROWID all give -1. A table-level PRIMARY KEY (id) on one INTEGER
// column gives that column's index, which is 1 in case q.
TEST(GenericCarverTest, ColumnsFromCreateStatements) {
    struct Case {
        const char* sql;
        std::vector<std::string> columns;
        // Index into columns of the row-id alias, or -1 when no column aliases it.
        int alias;
        bool withoutRowId;
    };
    const Case cases[] = {
        {"CREATE TABLE t (id INTEGER PRIMARY KEY, a TEXT, b)", {"id", "a", "b"}, 0, false},
        {"create table \"odd, name\" (\"x,y\" TEXT DEFAULT 'a,b', [z] VARCHAR(10,2), `w`, "
         "PRIMARY KEY (x), UNIQUE (z), CONSTRAINT c CHECK (w > 0), FOREIGN KEY (w) REFERENCES o(id))",
         {"x,y", "z", "w"}, -1, false},
        {"CREATE TABLE k (a INT PRIMARY KEY, b) WITHOUT ROWID", {"a", "b"}, -1, true},
        {"CREATE TABLE m (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL)", {"ROWID", "guid"}, 0, false},
        {"CREATE TABLE n (a INTEGER, b INTEGER PRIMARY KEY DESC)", {"a", "b"}, -1, false},
        {"CREATE TABLE p (\"primary\" TEXT, \"check\" INTEGER)", {"primary", "check"}, -1, false},
        {"CREATE TABLE q (a TEXT, id INTEGER, PRIMARY KEY (id))", {"a", "id"}, 1, false},
        {"CREATE TABLE r (a TEXT, id INTEGER, PRIMARY KEY (a, id))", {"a", "id"}, -1, false},
    };
    for (const auto& c : cases) {
        // Names the failing statement in gtest output, since all cases share one loop.
        SCOPED_TRACE(c.sql);
        auto shape = ParseCreateTable(c.sql);
        ASSERT_TRUE(shape.has_value());
        EXPECT_EQ(shape->columns, c.columns);
        EXPECT_EQ(shape->rowIdAlias, c.alias);
        EXPECT_EQ(shape->withoutRowId, c.withoutRowId);
    }
    // A statement that is not CREATE TABLE, has unclosed parentheses or is empty yields no shape.
    EXPECT_FALSE(ParseCreateTable("CREATE INDEX i ON t(a)").has_value());
    EXPECT_FALSE(ParseCreateTable("CREATE TABLE broken (a, b").has_value());
    EXPECT_FALSE(ParseCreateTable("").has_value());
}

TEST(GenericCarverTest, CarvesAnyTableLiveAndDeleted) {
    fixtures::TempDir dir;
    std::string path = dir / "any.db";
    {
        fixtures::FixtureDatabase db(path);
        // With secure_delete off, the deleted row's bytes stay on the page, where the carver can
        // still find them.
        db.Exec("PRAGMA secure_delete=OFF");
        db.Exec("CREATE TABLE visits (id INTEGER PRIMARY KEY, url TEXT, count INTEGER, score REAL, icon BLOB, big INTEGER)");
        // The id is never given, so as the row-id alias it takes 1 through 8. count is -i, so a
        // carved row's count tells which row it was.
        for (int i = 1; i <= 8; ++i)
            db.Insert("visits", {{"url", std::string("https://example.com/page/") + std::to_string(i) + std::string(90, '.')},
                                 {"count", std::int64_t{-i}},
                                 {"score", 0.5 * i},
                                 {"icon", fixtures::Blob{0xCA, 0xFE}},
                                 {"big", std::int64_t{1} << 40}});
        // Seven live rows remain, and the carver is expected to add the deleted one after them,
        // for eight in all.
        db.Exec("DELETE FROM visits WHERE id = 4");
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    TableShape shape;
    std::vector<GenericRow> rows;
    ASSERT_EQ(CarveGeneric(file, "visits", shape, rows), kOk);
    EXPECT_EQ(shape.columns.size(), 6u);
    ASSERT_EQ(rows.size(), 8u);
    const GenericRow& first = rows[0];
    EXPECT_EQ(first.deleted, 0);
    EXPECT_EQ(first.rowId, 1);
    EXPECT_EQ(first.values[0].integer, 1);  // the row-id alias shows the row id
    EXPECT_EQ(first.values[2].integer, -1);
    EXPECT_DOUBLE_EQ(first.values[3].real, 0.5);
    // The blob comes back as lowercase hex in the text field, so bytes 0xCA 0xFE read as "cafe".
    EXPECT_EQ(first.values[4].text, "cafe");
    EXPECT_EQ(first.values[5].integer, std::int64_t{1} << 40);
    const GenericRow& carved = rows.back();
    EXPECT_EQ(carved.deleted, 1);
    // The carved row carries no row id; only live rows report one.
    EXPECT_FALSE(carved.rowId.has_value());
    // rfind at position 0 is a prefix test, because the carved text may carry the padding dots.
    EXPECT_EQ(carved.values[1].text.rfind("https://example.com/page/4", 0), 0u);
    EXPECT_EQ(carved.values[2].integer, -4);

    // For an unknown table the call gives kInvalidParameter, and genericColumns is expected to
    // read 0 afterwards.
    EXPECT_EQ(CarveGeneric(file, "missing", shape, rows), kInvalidParameter);
    EXPECT_EQ(file.genericColumns, 0);
}

TEST(GenericCarverTest, LiveOverflowingRowBesideFreeSpaceIsWhole) {
    // The row before it on the page was deleted: free space now follows the
    // overflowing cell, and only the format's own rule finds its overflow pointer.
    fixtures::TempDir dir;
    std::string path = dir / "beside-free.db";
    // At 1500 bytes the text cannot fit on a 512-byte page, so it spills onto overflow pages.
    const std::string longText(1500, 'L');
    {
        fixtures::FixtureDatabase db(path);
        // The page size is set before any table exists, so it takes effect for this file.
        db.Exec("PRAGMA page_size=512");
        db.Exec("PRAGMA secure_delete=OFF");
        db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
        db.Insert("t", {{"v", std::string(40, 'a')}});
        db.Insert("t", {{"v", longText}});
        db.Insert("t", {{"v", std::string(40, 'c')}});
        db.Exec("DELETE FROM t WHERE id = 1");
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    TableShape shape;
    std::vector<GenericRow> rows;
    ASSERT_EQ(CarveGeneric(file, "t", shape, rows), kOk);
    bool found = false;
    for (const auto& r : rows)
        if (r.deleted == 0 && r.rowId == 2) found = r.values[1].text == longText;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tarvell
