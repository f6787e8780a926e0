// Page-level reading of an SQLite 3 database file without the SQLite library,
// so that deleted rows, free-list pages and stale cell contents, which SQL
// never returns, can be read. The file is only ever opened for reading.
//
// What is read of the format (all integers big-endian):
//
//   File header (page 1, offset 0)
//   offset size  field
//   0      16    "SQLite format 3\0"; letter case is not compared
//   16     2     page size; 1 means 65,536
//   32     4     first free-list trunk page number (0: empty free list)
//
//   B-tree page header (offset 100 on page 1, 0 elsewhere)
//   0      1     page type: 13 table leaf, 5 table interior; anything else
//                (index, overflow, free, garbage) is not a table page
//   1      2     first freeblock offset (0: none)
//   3      2     cell count
//   5      2     start of the cell content area
//   8      4     right-most child page number (interior pages only)
//   The cell pointer array follows at header offset 8 (leaf) or 12 (interior).
//
//   Free-list trunk page: next trunk number (4), leaf count L (4), then L
//   leaf page numbers (4 each).
//   Overflow page: next overflow page number (4, 0 ends), then content.
//
// Page numbers in the file are 1-based; every one is turned into a 0-based
// page index as soon as it is read. Offsets into the file are 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tarvell {

// 0-based page index -> byte offsets within that page (of cells, or of
// carving candidates), in the order found. Iterating it gives rows in page
// order, which is the order every reader produces them in.
using PageCellMap = std::map<std::uint32_t, std::vector<std::uint16_t>>;

// Child page index -> key of the interior cell pointing at it (-1 for the
// right-most child).
using ChildPageMap = std::map<std::uint32_t, std::int64_t>;

class CSqliteFile {
public:
    CSqliteFile();
    ~CSqliteFile();
    CSqliteFile(const CSqliteFile&) = delete;
    CSqliteFile& operator=(const CSqliteFile&) = delete;

    // Opens `path` read-only. Returns 0; the system error of the open; 87 when
    // the file is not an SQLite 3 database or its page size is impossible.
    // Reads the free list. Row-id marks, learned header sizes and the layout
    // settings survive an Open on another file.
    std::int32_t Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }

    // Reads `length` bytes at `offset`. Returns 0; 87 when no file is open;
    // the system error of a failed read; 30 when the file ends first (the
    // bytes read so far stay in `buffer`).
    std::int32_t ReadAt(std::size_t length, std::uint64_t offset, std::uint8_t* buffer) const;

    // Reads page `index` into `page` (resized to the page size).
    std::int32_t ReadPage(std::uint32_t index, std::vector<std::uint8_t>& page) const;

    // Where the b-tree page header of page `index` begins.
    static std::size_t HeaderOffset(std::uint32_t index) { return index == 0 ? 100 : 0; }

    // Cell offsets of the table page in `page` whose header is at `headerOffset`.
    // No cells: empty. One cell: the cell-content-start field, not the pointer
    // (a page whose only pointer was rewritten still names its cell there).
    // Otherwise the pointer array, cut where it would leave the page.
    std::vector<std::uint16_t> CollectCellOffsets(std::span<const std::uint8_t> page,
                                                  std::size_t headerOffset) const;

    // Children of an interior table page.
    ChildPageMap CollectChildPages(std::span<const std::uint8_t> page, std::size_t headerOffset) const;

    // Root page indices of `table` and of every index on it, found in the
    // schema on page 1 (given in `page1`) and the schema pages below it.
    std::set<std::uint32_t> FindTableRoots(std::span<const std::uint8_t> page1, const std::string& table);

    // Adds every table leaf page of the b-tree rooted at `page` (index
    // `index`) to `cells` with its cell offsets. Returns 0 or the first read
    // error; a page met twice or a tree deeper than any real one ends that branch.
    std::int32_t CollectLiveCells(std::span<const std::uint8_t> page, std::uint32_t index, PageCellMap& cells);

    // Total length of `count` varints from the start of `bytes`; 0 when they
    // would run past its end (the end of the page).
    std::size_t HeaderBytes(std::span<const std::uint8_t> bytes, std::int64_t count) const;

    // Length of the record whose first serial type begins `bytes`, serial
    // types included. The serial-type area is measured from the expected
    // column count of `tableName` (one column fewer when the first byte is not
    // 0: the row-id NULL was lost), or is `headerBytes` for tables without one.
    // Stops adding once the length exceeds `limit`.
    std::uint64_t RecordLength(std::span<const std::uint8_t> bytes, std::uint64_t limit,
                               std::size_t headerBytes = 0);

    // Whether a table-leaf payload of `payloadLength` bytes spills onto
    // overflow pages, and how many of its bytes stay on the page: the file
    // format's own rule over the usable page size.
    bool Overflows(std::uint64_t payloadLength) const;
    std::size_t LocalPayloadBytes(std::uint64_t payloadLength) const;

    // The intact cell at `offset` of `page` with its overflow chain: the
    // payload-length and row-id varints and the bytes kept on the page, then
    // the content of each overflow page. The overflow pointer is found where
    // the format puts it, after the local bytes (the distance to the next
    // cell would be wrong whenever free space follows the cell). Returns 0
    // or a read error; 87 when the cell does not overflow or its local part
    // does not fit the page.
    std::int32_t AssemblePayload(std::span<const std::uint8_t> page, std::size_t offset,
                                 std::vector<std::uint8_t>& payload) const;

    // Number of columns of the first cell of the first page of `cells` (0 when
    // that page has no cells). Returns 0 or a read error.
    std::int32_t FirstCellColumnCount(const PageCellMap& cells, std::int64_t& columns) const;

    // Expected column count of a known table (0 for others); also stored in
    // `expectedColumns`.
    std::int32_t ExpectedColumnCount(const std::string& table);

    // Distance from `offset` to the next larger offset of `offsets`, or to
    // the page end (0 for an offset past the page).
    std::size_t CellExtent(const std::vector<std::uint16_t>& offsets, std::size_t offset) const;
    // The extents of all `offsets` at once, in list order: a page may list
    // tens of thousands of cells, so this sorts once instead of searching
    // the list per cell.
    std::vector<std::size_t> CellExtents(const std::vector<std::uint16_t>& offsets) const;

    std::uint64_t maxRowId = 0;         // highest row id of intact message cells decoded
    std::uint64_t maxContactRowId = 0;  // highest row id of intact contact cells decoded
    std::int32_t waMessageColumns = 28; // columns of this file's WhatsApp message table
    std::int32_t callRecordLayout = 0;  // 0: table `call`; 1: `ZCALLRECORD`
    std::uint32_t pageSize = 0;         // 512..65536; 0 until opened
    std::uint32_t usableSize = 0;       // page size less the reserved bytes at its end
    std::int32_t expectedColumns = 0;   // result of the last ExpectedColumnCount
    std::string tableName;              // table being carved
    std::vector<std::uint32_t> freePages;  // free-list leaf page indices, in list order
    std::int32_t learnedHeaderBytes = 0;         // header length - 1 of the last intact call row
    std::int32_t learnedContactHeaderBytes = 0;  // serial-type bytes of the last intact contact row
    // Column count of a table the fixed list does not know; used by the
    // generic carver (0: unknown).
    std::int32_t genericColumns = 0;
    std::string genericTable;
    std::vector<std::uint8_t> textScratch;  // 8 MiB, for quoting text values
    // Column count of each free page's first intact cell, learned by the
    // first table carved from this file: the readers carve several tables of
    // one file, and each would otherwise read every free page again.
    std::map<std::uint32_t, std::int64_t> freePageColumns;
    std::uint64_t fileSize = 0;

private:
    std::int32_t ReadFreeList(std::uint32_t firstTrunk);
    void ScanSchemaCells(std::span<const std::uint8_t> page, std::size_t headerOffset, const std::string& table,
                         std::set<std::uint32_t>& roots) const;
    void FindRootsBelow(std::span<const std::uint8_t> page, std::size_t headerOffset, const std::string& table,
                        std::set<std::uint32_t>& roots, std::set<std::uint32_t>& visited, int depth);
    std::int32_t CollectLiveCellsAt(std::span<const std::uint8_t> page, std::uint32_t index, PageCellMap& cells,
                                    std::set<std::uint32_t>& visited, int depth);

    int fd_ = -1;
};

// A b-tree deeper than this is corrupt: with 512-byte pages and the fewest
// cells an interior page can hold, 40 levels address far more pages than a
// file can have.
inline constexpr int kMaxTreeDepth = 40;
inline constexpr std::size_t kTextScratchBytes = 8u << 20;

}  // namespace tarvell
