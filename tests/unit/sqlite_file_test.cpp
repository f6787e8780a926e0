/*
 * Checks CSqliteFile, a byte-level reader of SQLite database files, against databases built with
 * the SQLite library and then patched in place. A test builds a fixture and opens it. It reads the
 * first page to find table and index roots in the schema, then reads tree pages, collects cell
 * offsets and live cells, and reassembles payloads across overflow chains. Page indexes given to
 * ReadPage and returned by FindTableRoots and freePages are zero-based, while page numbers stored
 * inside the file are one-based, which is why the tests add or subtract 1. Damaged headers, free
 * lists, overflow chains and tree links must end only the walk they affect, with a status code.
 */
#include "sqlite/sqlite_file.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>

#include "fixture_builder.h"
#include "platform/status_codes.h"
#include "sqlite/varint.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

// Overwrites bytes at an absolute offset without truncating the file; opening for both input and
// output needs the file to exist already, and write errors are not checked.
void Patch(const std::string& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Big-endian order, as the SQLite file format uses for page numbers and counts, so patched values
// read back as the reader expects.
std::vector<std::uint8_t> BE32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// A small database of `pages` pages of 512 bytes.
std::string SmallDatabase(const fixtures::TempDir& dir, int rows = 40) {
    std::string path = dir / "small.db";
    fixtures::FixtureDatabase db(path);
    db.Exec("PRAGMA page_size=512");
    db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    // Each row carries 60 bytes of one letter, so 40 rows cannot fit on one 512-byte page; with 60
    // rows the table needs an interior root, as later tests rely on.
    for (int i = 0; i < rows; ++i) db.Insert("t", {{"v", std::string(60, static_cast<char>('a' + i % 26))}});
    return path;
}

TEST(SqliteFileTest, OpenChecksTheHeaderAndPageSize) {
    fixtures::TempDir dir;
    std::string path = SmallDatabase(dir);
    CSqliteFile file;
    // The page size comes from the header, and the scratch buffer is sized as soon as Open
    // succeeds.
    ASSERT_EQ(file.Open(path), kOk);
    EXPECT_EQ(file.pageSize, 512u);
    EXPECT_EQ(file.textScratch.size(), kTextScratchBytes);

    // Letter case of the header text is not compared.
    Patch(path, 0, {'s', 'Q', 'L', 'I', 'T', 'E'});
    // Open can be called again on the same object; the tests below reuse one CSqliteFile for many
    // files.
    EXPECT_EQ(file.Open(path), kOk);

    struct Case {
        const char* name;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };
    // Byte 15 ends the 16-byte header string, and offsets 16 and 17 hold the big-endian page size:
    // 1000 is not a power of two, 0 is impossible, and 256 is below the 512 minimum.
    const Case bad[] = {
        {"zero byte replaced", 15, {'!'}},
        {"page size 1000", 16, {0x03, 0xE8}},
        {"page size 0", 16, {0x00, 0x00}},
        {"page size 256", 16, {0x01, 0x00}},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        std::string copy = dir / "copy.db";
        // Each bad case starts from a fresh copy so that faults do not pile up from one case to
        // the next.
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        Patch(copy, c.offset, c.bytes);
        EXPECT_EQ(file.Open(copy), kInvalidParameter);
    }
    // A file that cannot be opened gives the raw errno value, while an empty file reaches the
    // header check and fails as a bad parameter.
    EXPECT_EQ(file.Open(dir / "missing.db"), ENOENT);
    std::ofstream(dir / "empty.db").flush();
    EXPECT_EQ(file.Open(dir / "empty.db"), kInvalidParameter);
}

TEST(SqliteFileTest, PageSizeOneMeans65536) {
    fixtures::TempDir dir;
    std::string path = dir / "big-pages.db";
    {
        fixtures::FixtureDatabase db(path);
        db.Exec("PRAGMA page_size=65536");
        db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
        db.Insert("t", {{"v", std::string("x")}});
    }
    CSqliteFile file;
    // A page size of 65536 does not fit the 16-bit header field; the format stores it as 1, and
    // Open must read it back as 65536.
    ASSERT_EQ(file.Open(path), kOk);
    EXPECT_EQ(file.pageSize, 65536u);
    std::vector<std::uint8_t> page1;
    // Index 0 is the page holding the 100-byte file header followed by the schema tree, which
    // FindTableRoots searches.
    ASSERT_EQ(file.ReadPage(0, page1), kOk);
    EXPECT_EQ(file.FindTableRoots(page1, "t").size(), 1u);
}

TEST(SqliteFileTest, CellOffsetsFollowTheOneCellRuleAndStayInThePage) {
    CSqliteFile file;
    std::vector<std::uint8_t> page(512, 0);
    // Type 13 marks a table leaf page; the header bytes are written by hand: cell count at 3-4,
    // content start at 5-6, and two-byte cell pointers from byte 8 onward.
    page[0] = 13;
    EXPECT_TRUE(file.CollectCellOffsets(page, 0).empty());
    // One cell: the content-start field, even where the pointer differs.
    page[4] = 1;
    page[5] = 0x01;
    page[6] = 0xF0;
    page[8] = 0x01;
    page[9] = 0x00;
    // Worked case: the content start is 0x01F0 and the only pointer is 0x0100; the result is
    // 0x1F0, taken from the header field.
    EXPECT_EQ(file.CollectCellOffsets(page, 0), std::vector<std::uint16_t>{0x1F0});
    page[4] = 2;
    page[10] = 0x01;
    page[11] = 0x80;
    // With two cells the pointers are used as listed, 0x100 and 0x180, in pointer order.
    EXPECT_EQ(file.CollectCellOffsets(page, 0), (std::vector<std::uint16_t>{0x100, 0x180}));
    // A pointer listed twice counts once, where it first appears.
    page[4] = 3;
    page[12] = 0x01;
    page[13] = 0x00;
    // The third pointer repeats 0x100 and is dropped, so the list stays at two.
    EXPECT_EQ(file.CollectCellOffsets(page, 0), (std::vector<std::uint16_t>{0x100, 0x180}));
    // A cell count far beyond the page is cut to the pointers that fit.
    for (std::size_t i = 0; i < (512 - 8) / 2; ++i) {
        page[8 + 2 * i] = static_cast<std::uint8_t>((i + 1) >> 8);
        page[9 + 2 * i] = static_cast<std::uint8_t>(i + 1);
    }
    page[3] = 0xFF;
    page[4] = 0xFF;
    EXPECT_EQ(file.CollectCellOffsets(page, 0).size(), (512u - 8) / 2);
}

// Worked case: nine bytes, each giving 7 bits, make 63 one-bits, so the value is 2^63 - 1.
TEST(SqliteFileTest, VarintsTakeSevenBitsFromEveryByte) {
    std::vector<std::uint8_t> nine(8, 0xFF);
    nine.push_back(0x7F);
    auto v = sqlite::ReadVarint(nine);
    EXPECT_TRUE(v.complete);
    EXPECT_EQ(v.length, 9u);
    EXPECT_EQ(v.value, (std::uint64_t{1} << 63) - 1);  // 63 bits, no special ninth byte
    // Both bytes have the high bit set, so the varint never ends; the result is marked incomplete
    // but still reports the 2 bytes consumed.
    auto open = sqlite::ReadVarint(std::vector<std::uint8_t>{0x81, 0x82});
    EXPECT_FALSE(open.complete);
    EXPECT_EQ(open.length, 2u);
    // Empty input reads as 0.
    EXPECT_EQ(sqlite::ReadVarint({}).value, 0u);
}

// The cases show the rules: "message" matches in any letter case, while "Chat_" and "tb_c2cMsg"
// are case-sensitive prefixes, and "Chat_" needs something after the underscore. The two WhatsApp
// session and member tables depend on waMessageColumns, ZWAMESSAGE takes that value as it is, and
// unknown names give 0.
TEST(SqliteFileTest, ExpectedColumnCounts) {
    CSqliteFile file;
    struct Case {
        const char* table;
        int waColumns;
        int columns;
    };
    const Case cases[] = {
        {"message", 28, 38},        {"MESSAGE", 28, 38},         {"ZNOTEBODY", 28, 7},
        {"znote", 28, 19},          {"Chat_123", 28, 9},         {"chat_123", 28, 0},
        {"Chat", 28, 0},            {"tb_c2cMsg_9", 28, 50},     {"TB_C2CMSG_9", 28, 0},
        {"tb_c2cMsg", 28, 50},      {"ZWAMESSAGE", 23, 23},      {"ZWACHATSESSION", 27, 18},
        {"ZWACHATSESSION", 28, 20}, {"ZWAGROUPMEMBER", 23, 10}, {"ZWAGROUPMEMBER", 29, 11},
        {"ZCALLRECORD", 28, 17},    {"call", 28, 13},            {"other", 28, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.table << " W=" << c.waColumns);
        // The stored WhatsApp column count is an input to the lookup, so it is set before each
        // call; both the return value and the cached expectedColumns are compared.
        file.waMessageColumns = c.waColumns;
        EXPECT_EQ(file.ExpectedColumnCount(c.table), c.columns);
        EXPECT_EQ(file.expectedColumns, c.columns);
    }
}

TEST(SqliteFileTest, RootsOfATableAndItsIndexesFromLeafOrInteriorSchema) {
    fixtures::TempDir dir;
    for (int tables : {1, 80}) {  // 80 long CREATE statements spill the schema over interior pages
        SCOPED_TRACE(tables);
        std::string path = dir / ("roots" + std::to_string(tables) + ".db");
        {
            fixtures::FixtureDatabase db(path);
            db.Exec("PRAGMA page_size=512");
            for (int i = 0; i < tables; ++i)
                db.Exec("CREATE TABLE filler" + std::to_string(i) + " (a TEXT, b TEXT, c TEXT" +
                        std::string(", d" + std::to_string(i) + " TEXT DEFAULT 'padding padding padding'") + ")");
            // Two indexes on target give three schema rows with the same tbl_name, so three roots
            // are expected.
            db.Exec("CREATE TABLE target (id INTEGER PRIMARY KEY, a TEXT, b TEXT)");
            db.Exec("CREATE INDEX target_a ON target(a)");
            db.Exec("CREATE INDEX target_b ON target(b)");
        }
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
        std::set<std::uint32_t> expected;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, "SELECT rootpage FROM sqlite_master WHERE tbl_name='target'", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) expected.insert(static_cast<std::uint32_t>(sqlite3_column_int(st, 0) - 1));
        sqlite3_finalize(st);
        sqlite3_close(raw);

        CSqliteFile file;
        ASSERT_EQ(file.Open(path), kOk);
        std::vector<std::uint8_t> page1;
        ASSERT_EQ(file.ReadPage(0, page1), kOk);
        if (tables > 1) {
            // The b-tree header of the first page follows the 100-byte file header, and type 5
            // marks an interior table page.
            EXPECT_EQ(page1[100], 5) << "schema should be an interior page";
        }
        auto roots = file.FindTableRoots(page1, "target");
        EXPECT_EQ(roots, expected);
        EXPECT_EQ(roots.size(), 3u);
        // Index roots give no cells.
        std::size_t leaves = 0;
        for (auto root : roots) {
            std::vector<std::uint8_t> page;
            ASSERT_EQ(file.ReadPage(root, page), kOk);
            PageCellMap cells;
            EXPECT_EQ(file.CollectLiveCells(page, root, cells), kOk);
            // PageCellMap holds one key per page with its list of offsets, so this adds up pages
            // that gave cells; a total of 1 means only one of the three roots contributed.
            leaves += cells.size();
        }
        EXPECT_EQ(leaves, 1u);
    }
}

TEST(SqliteFileTest, FreeListTrunksLeavesLoopsAndBounds) {
    fixtures::TempDir dir;
    std::string path = SmallDatabase(dir, 60);
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    // Pages 6, 7, 8 and 9 must exist inside the file for the listed leaves to be kept.
    ASSERT_GT(file.fileSize / 512, 8u);
    // Two trunks: page 3 lists leaves 6, 7, 8 and points on to page 5, which
    // lists none. Trunks themselves are not listed.
    auto trunk = [&](std::uint32_t page, std::uint32_t next, std::vector<std::uint32_t> leaves, std::uint32_t count) {
        std::vector<std::uint8_t> bytes = BE32(next);
        auto c = BE32(count);
        bytes.insert(bytes.end(), c.begin(), c.end());
        for (auto l : leaves) {
            auto b = BE32(l);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        Patch(path, std::uint64_t{page - 1} * 512, bytes);
    };
    // Header offset 32 holds the first free-list trunk page; it now points at page 3.
    Patch(path, 32, BE32(3));
    trunk(3, 5, {6, 7, 8}, 3);
    trunk(5, 0, {}, 0);
    ASSERT_EQ(file.Open(path), kOk);
    // freePages holds zero-based indexes: leaves 6, 7 and 8 become 5, 6 and 7.
    EXPECT_EQ(file.freePages, (std::vector<std::uint32_t>{5, 6, 7}));

    trunk(5, 3, {}, 0);  // the chain comes back to its first trunk
    ASSERT_EQ(file.Open(path), kOk);
    // The walk stops when it meets trunk 3 again, so the list is unchanged and the loop does not
    // run forever.
    EXPECT_EQ(file.freePages, (std::vector<std::uint32_t>{5, 6, 7}));

    // A 512-byte trunk holds at most (512 - 8) / 4 = 126 leaf slots; slots after the seven written
    // here hold whatever bytes were already on page 5, so below only distinctness, bounds and the
    // first four entries are checked.
    trunk(5, 0, {6, 7, 8, 9, 9, 0, 100000}, 0xFFFFFFFF);  // a leaf count no page can hold
    ASSERT_EQ(file.Open(path), kOk);
    // Read only as far as a page holds; pages listed twice, page "0" and
    // pages past the end of the file are damage and are left out.
    std::set<std::uint32_t> distinct(file.freePages.begin(), file.freePages.end());
    EXPECT_EQ(distinct.size(), file.freePages.size());
    EXPECT_LT(*distinct.rbegin(), file.fileSize / 512);
    EXPECT_EQ(std::vector<std::uint32_t>(file.freePages.begin(), file.freePages.begin() + 4),
              (std::vector<std::uint32_t>{5, 6, 7, 8}));

    trunk(5, 999999, {}, 0);  // a trunk past the end ends the walk
    ASSERT_EQ(file.Open(path), kOk);
    // Only the three leaves of the first trunk remain once the second trunk's pointer leads
    // outside the file.
    EXPECT_EQ(file.freePages.size(), 3u);
}

TEST(SqliteFileTest, OverflowChainsAreReassembled) {
    fixtures::TempDir dir;
    std::string path = dir / "overflow.db";
    const std::string text(1000, 'q');  // 39 bytes stay local, 965 spill over two pages
    {
        fixtures::FixtureDatabase db(path);
        db.Exec("PRAGMA page_size=512");
        db.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
        db.Insert("t", {{"v", text}});
    }
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<std::uint8_t> page;
    ASSERT_EQ(file.ReadPage(0, page), kOk);
    auto roots = file.FindTableRoots(page, "t");
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(file.ReadPage(*roots.begin(), page), kOk);
    PageCellMap cells;
    ASSERT_EQ(file.CollectLiveCells(page, *roots.begin(), cells), kOk);
    const auto& offsets = cells.begin()->second;
    ASSERT_EQ(offsets.size(), 1u);
    // The cell's last 4 bytes hold the number of its first overflow page, read further down.
    std::size_t extent = file.CellExtent(offsets, offsets[0]);
    std::vector<std::uint8_t> payload;
    ASSERT_EQ(file.AssemblePayload(page, offsets[0], payload), kOk);
    // Payload length and row id (3 bytes), the 39 bytes kept on the page, then
    // two overflow pages.
    EXPECT_EQ(file.LocalPayloadBytes(1004), 39u);
    // Whole overflow pages are appended, 508 usable bytes each after the 4-byte next pointer, so
    // the payload is 3 + 39 + 1016 = 1058 bytes, more than the 1004 the record needs.
    EXPECT_EQ(payload.size(), 3 + 39 + 2 * (512 - 4));
    std::string whole(payload.begin(), payload.end());
    EXPECT_NE(whole.find(text), std::string::npos);

    std::int64_t columns = 0;
    EXPECT_EQ(file.FirstCellColumnCount(cells, columns), kOk);
    // The record header of the one row lists two columns, id and v.
    EXPECT_EQ(columns, 2);

    // A chain that comes back to itself ends with what was gathered.
    std::uint32_t first = (std::uint32_t{page[offsets[0] + extent - 4]} << 24) |
                          (std::uint32_t{page[offsets[0] + extent - 3]} << 16) |
                          (std::uint32_t{page[offsets[0] + extent - 2]} << 8) | page[offsets[0] + extent - 1];
    // The first overflow page is given its own number as its next pointer, so the chain loops
    // after one page.
    Patch(path, std::uint64_t{first - 1} * 512, BE32(first));
    ASSERT_EQ(file.AssemblePayload(page, offsets[0], payload), kOk);
    // Only one overflow page is gathered before the loop is seen: 3 + 39 + 508 bytes.
    EXPECT_EQ(payload.size(), 3 + 39 + (512 - 4));
}

TEST(SqliteFileTest, CorruptTreesEndTheBranchNotTheProgram) {
    fixtures::TempDir dir;
    std::string path = SmallDatabase(dir, 60);  // the table needs an interior root
    CSqliteFile file;
    ASSERT_EQ(file.Open(path), kOk);
    std::vector<std::uint8_t> page;
    ASSERT_EQ(file.ReadPage(0, page), kOk);
    std::uint32_t root = *file.FindTableRoots(page, "t").begin();
    ASSERT_EQ(file.ReadPage(root, page), kOk);
    ASSERT_EQ(page[0], 5);
    // The right-most child points back at the root: a cycle.
    Patch(path, std::uint64_t{root} * 512 + 8, BE32(root + 1));
    ASSERT_EQ(file.ReadPage(root, page), kOk);
    PageCellMap cells;
    EXPECT_EQ(file.CollectLiveCells(page, root, cells), kOk);
    EXPECT_FALSE(cells.empty());  // the other children still count

    // A child past the end of the file stops the walk with a short read.
    Patch(path, std::uint64_t{root} * 512 + 8, BE32(100000));
    ASSERT_EQ(file.ReadPage(root, page), kOk);
    cells.clear();
    // The short read is reported, but cells gathered from the other children before it are kept.
    EXPECT_EQ(file.CollectLiveCells(page, root, cells), kShortRead);
    EXPECT_FALSE(cells.empty());
    EXPECT_EQ(file.ReadPage(100000, page), kShortRead);
}

}  // namespace
}  // namespace tarvell
