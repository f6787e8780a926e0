// An independent map of an SQLite file's pages, for judging where the bytes
// of a deleted record ended up. The carver under test is not used here: the
// point is a second opinion, built the plain way (walk every b-tree from its
// root in sqlite_master, follow every overflow chain, read the free list) so
// that a miss can be blamed on a kind of space rather than guessed at.
//
// Only what the measurements need is kept: the role of each page, and for
// table leaf pages their cells, freeblocks and unallocated gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvell::bench {

enum class PageRole : std::uint8_t {
    kUnreached,      // in no b-tree, overflow chain or free list (a lock-byte page, or lost)
    kTableLeaf,
    kTableInterior,
    kIndexLeaf,
    kIndexInterior,
    kOverflow,
    kFreeTrunk,
    kFreeLeaf,
};
const char* RoleName(PageRole role);

struct Span16 {
    std::uint16_t start = 0;
    std::uint16_t length = 0;
};

struct PageInfo {
    PageRole role = PageRole::kUnreached;
    std::int32_t tree = -1;             // index into FileLayout::trees, -1 for free and unreached pages
    std::vector<Span16> cells;          // table leaf: live cells, local part (with overflow pointer)
    std::vector<Span16> freeblocks;     // table leaf: the freeblock chain as the page header gives it
    std::uint16_t gapStart = 0;         // table leaf: end of the cell pointer array
    std::uint32_t gapEnd = 0;           // table leaf: start of the cell content area
};

struct TreeInfo {
    std::string name;   // table or index name from sqlite_master
    std::string table;  // tbl_name
    bool index = false;
    std::uint32_t root = 0;  // 1-based
};

// What kind of space one byte offset of the file is in.
enum class Area : std::uint8_t {
    kFreePage,       // a free-list leaf page
    kFreeTrunk,      // a free-list trunk page
    kFreeblock,      // inside a freeblock of a live table leaf page
    kGap,            // between the cell pointer array and the cell content area
    kLiveCell,       // inside a live cell
    kFragment,       // in the content area but in no cell or freeblock (fragments)
    kPageHeader,     // header or cell pointer array of a table leaf page
    kOtherPage,      // overflow, interior, index or unreached page
};
const char* AreaName(Area area);

struct Location {
    std::uint32_t page = 0;  // 0-based
    std::uint16_t offset = 0;
    PageRole role = PageRole::kUnreached;
    Area area = Area::kOtherPage;
    std::int32_t tree = -1;
    Span16 freeblock;        // for kFreeblock: the freeblock holding the offset
};

class FileLayout {
public:
    // Reads the whole file and maps it. Returns an empty string or what went wrong.
    std::string Load(const std::string& path);

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::uint32_t pageSize() const { return pageSize_; }
    std::uint32_t usableSize() const { return usable_; }
    const std::vector<PageInfo>& pages() const { return pages_; }
    const std::vector<TreeInfo>& trees() const { return trees_; }
    std::uint8_t textEncoding() const { return encoding_; }  // 1 UTF-8, 2 UTF-16le, 3 UTF-16be

    Location Locate(std::uint64_t fileOffset) const;

    // Page counts by role, for the report.
    std::vector<std::size_t> RoleCounts() const;

private:
    std::string WalkTree(std::uint32_t page, std::int32_t tree, int depth);
    void FollowOverflow(std::uint32_t first, std::int32_t tree);
    std::string ReadFreeList();
    std::string ReadSchemaTree();
    void MapLeaf(std::uint32_t page, std::size_t header);

    std::vector<std::uint8_t> bytes_;
    std::uint32_t pageSize_ = 0;
    std::uint32_t usable_ = 0;
    std::uint8_t encoding_ = 1;
    std::vector<PageInfo> pages_;
    std::vector<TreeInfo> trees_;
};

// SQLite's record encoding, for building the exact bytes a row was stored as.
struct Value {
    enum class Kind : std::uint8_t { kNull, kInteger, kReal, kText, kBlob };
    Kind kind = Kind::kNull;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text (already in the database encoding) or blob
};
std::uint64_t SerialType(const Value& v);
void AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t v);
std::size_t VarintLength(std::uint64_t v);
// Header (with its own length varint) and body of a record.
std::vector<std::uint8_t> EncodeRecord(const std::vector<Value>& values);
// The body alone: the column contents one after another.
std::vector<std::uint8_t> EncodeBody(const std::vector<Value>& values);

// Bytes of a table leaf cell that stay on the page, pointer to overflow included.
// `payload` is the record length.
std::size_t LocalCellBytes(std::uint64_t payload, std::uint64_t rowId, std::uint32_t usable);
// Whether a record of `payload` bytes spills onto overflow pages of a table leaf.
bool Overflows(std::uint64_t payload, std::uint32_t usable);

std::string Hex(const std::uint8_t* data, std::size_t length);

// Peak and current resident set of this process, from /proc/self/status (KiB).
struct MemoryStatus {
    std::int64_t hwmKiB = -1;
    std::int64_t rssKiB = -1;
};
MemoryStatus ReadMemoryStatus();

double Median(std::vector<double> values);

}  // namespace tarvell::bench
