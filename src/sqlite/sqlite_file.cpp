/*
 * Reads an SQLite database file directly through a read-only descriptor, without the library, so
 * damaged content can be reached. Open checks the header, sets the page and usable sizes and
 * gathers the free-list leaf pages. Every other method depends on Open, because a page size of 0
 * makes ReadPage fail. Pages are addressed by zero-based index, one less than their page number.
 * From page 1 the schema tree is searched for a table's root pages, and table trees are walked to
 * collect the cell offsets of their leaf pages. Record sizes and overflow payloads are worked out
 * from the page and usable sizes.
 */
#include "sqlite/sqlite_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/status_codes.h"
#include "sqlite/varint.h"

namespace tarvell {
namespace {

using sqlite::ReadVarint;
using sqlite::SerialTypeSize;

// Page-type bytes of the b-tree page header: 13 marks a table leaf and 5 a table interior page.
constexpr std::uint8_t kTableLeaf = 13;
constexpr std::uint8_t kTableInterior = 5;

// SQLite itself refuses payloads above this; nothing larger is a real row.
constexpr std::uint64_t kMaxPayloadBytes = 1u << 30;

// Big-endian, as the format stores its multi-byte fields; at and the bytes after it must lie
// inside the span.
std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// Compares byte by byte after tolower, so only ASCII letters fold; strings of different lengths
// never match.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The scratch buffer gets its fixed size once; the row sinks reject text that would not fit it.
CSqliteFile::CSqliteFile() : textScratch(kTextScratchBytes) {}

CSqliteFile::~CSqliteFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::int32_t CSqliteFile::Open(const std::string& path) {
    // Reopening closes the previous descriptor and clears the state read from the old file.
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return errno != 0 ? errno : kInvalidParameter;
    pageSize = 0;
    freePages.clear();
    freePageColumns.clear();
    struct stat st{};
    // If fstat fails, fileSize stays 0, no free-list page passes the bound check, and the free
    // list stays empty.
    fileSize = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

    std::uint8_t header[512] = {};
    std::int32_t rc = ReadAt(sizeof header, 0, header);
    // A file shorter than the 512 bytes asked for is still checked.
    if (rc != kOk && rc != kShortRead) return rc;
    static constexpr char kMagic[16] = "SQLite format 3";  // with its terminating zero
    for (std::size_t i = 0; i < 16; ++i) {
        // The 16 magic bytes are compared without regard to case.
        if (std::tolower(header[i]) != std::tolower(static_cast<unsigned char>(kMagic[i]))) return kInvalidParameter;
    }
    // A short file is judged on what could be read; missing bytes read as 0.
    std::uint32_t size = (std::uint32_t{header[16]} << 8) | header[17];
    // The two-byte field cannot hold 65536, so the value 1 means it; the bytes 0x10 0x00 give
    // 4096.
    if (size == 1) size = 65536;
    // Only powers of two from 512 to 65,536 are page sizes; anything else
    // would make every page offset meaningless.
    if (size < 512 || size > 65536 || (size & (size - 1)) != 0) return kInvalidParameter;
    pageSize = size;
    // Bytes reserved at the end of each page (extensions keep data there);
    // the format requires at least 480 usable bytes, so a larger value is
    // damage, and the whole page is taken instead.
    usableSize = pageSize - header[20];
    // Example: a 4096-byte page with 32 reserved bytes leaves 4064 usable; a 512-byte page with 40
    // reserved would leave 472, so all 512 are used.
    if (usableSize < 480) usableSize = pageSize;
    (void)ReadFreeList(U32(header, 32));
    return kOk;
}

std::int32_t CSqliteFile::ReadAt(std::size_t length, std::uint64_t offset, std::uint8_t* buffer) const {
    // Loops because pread may return fewer bytes than asked for. An interrupted call is retried
    // and any other error returns errno. End of file before length bytes returns kShortRead with
    // the buffer partly filled.
    if (fd_ < 0) return kInvalidParameter;
    std::size_t done = 0;
    while (done < length) {
        // Offsets beyond the largest off_t are treated as lying past the end of the file.
        if (offset + done > static_cast<std::uint64_t>(INT64_MAX)) return kShortRead;
        ssize_t n = ::pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return kShortRead;
        done += static_cast<std::size_t>(n);
    }
    return kOk;
}

std::int32_t CSqliteFile::ReadPage(std::uint32_t index, std::vector<std::uint8_t>& page) const {
    // Index 2 of a file with 4096-byte pages starts at byte 8192; a page cut off by the end of the
    // file gives kShortRead.
    if (pageSize == 0) return kInvalidParameter;
    page.resize(pageSize);
    return ReadAt(pageSize, std::uint64_t{index} * pageSize, page.data());
}

std::int32_t CSqliteFile::ReadFreeList(std::uint32_t firstTrunk) {
    std::vector<std::uint8_t> trunk;
    std::set<std::uint32_t> visited;
    std::set<std::uint32_t> listed;
    // A trunk page holds the next trunk number at 0, the leaf count at 4 and the leaf numbers from
    // 8, so at most (pageSize - 8) / 4 leaves fit: 1022 on a 4096-byte page.
    const std::uint32_t maxLeaves = (pageSize - 8) / 4;
    // A trailing partial page is not counted.
    const std::uint64_t pageCount = fileSize / pageSize;
    for (std::uint32_t number = firstTrunk; number != 0;) {
        if (!visited.insert(number).second) break;  // the chain loops back
        // Page numbers are one-based, so page n is read at index n - 1; a next number of 0 ends
        // the chain.
        std::int32_t rc = ReadPage(number - 1, trunk);
        if (rc != kOk) return rc;  // keep what was collected so far
        std::uint32_t next = U32(trunk, 0);
        std::uint32_t leaves = std::min(U32(trunk, 4), maxLeaves);
        for (std::uint32_t i = 0; i < leaves; ++i) {
            // A page listed twice, or past the end of the file, is damage:
            // each real free page is carved once.
            std::uint32_t index = U32(trunk, 8 + 4 * std::size_t{i}) - 1;
            if (index < pageCount && listed.insert(index).second) freePages.push_back(index);
        }
        number = next;
    }
    return kOk;
}

// The b-tree header holds the cell count at +3, and the pointer array follows the 8-byte leaf or
// 12-byte interior header; each pointer is a two-byte offset from the start of the page.
std::vector<std::uint16_t> CSqliteFile::CollectCellOffsets(std::span<const std::uint8_t> page,
                                                           std::size_t headerOffset) const {
    std::vector<std::uint16_t> offsets;
    if (headerOffset + 8 > page.size()) return offsets;
    std::uint16_t count = U16(page, headerOffset + 3);
    if (count == 0) return offsets;
    // With exactly one cell, the offset is read from the two bytes at +5 instead of from the
    // pointer array.
    if (count == 1) {
        offsets.push_back(U16(page, headerOffset + 5));
        return offsets;
    }
    std::size_t array = headerOffset + (page[headerOffset] == kTableInterior ? 12 : 8);
    if (array >= page.size()) return offsets;
    // A cell count larger than the page can hold is cut to what fits. A
    // pointer listed twice is damage: the cell is taken once, where it
    // first appears, or a page of copies would decode one cell thousands of times.
    std::size_t n = std::min<std::size_t>(count, (page.size() - array) / 2);
    offsets.reserve(n);
    // One flag per possible 16-bit offset. Example for the cut: a leaf header at 100 on a
    // 4096-byte page puts the array at 108, so at most (4096 - 108) / 2 = 1994 pointers are read.
    std::vector<bool> seen(65536, false);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint16_t offset = U16(page, array + 2 * i);
        if (seen[offset]) continue;
        seen[offset] = true;
        offsets.push_back(offset);
    }
    return offsets;
}

// Interior cells start with a four-byte child page number followed by a varint key; each child is
// stored under its zero-based index. The right-most child, read from +8 in the header, gets key
// -1, and a child number of 0 is skipped.
ChildPageMap CSqliteFile::CollectChildPages(std::span<const std::uint8_t> page, std::size_t headerOffset) const {
    ChildPageMap children;
    for (std::uint16_t offset : CollectCellOffsets(page, headerOffset)) {
        // A cell whose four-byte child number would run off the page is skipped.
        if (std::size_t{offset} + 4 > page.size()) continue;
        std::uint32_t child = U32(page, offset);
        if (child == 0) continue;  // no page 0 exists
        auto key = ReadVarint(page.subspan(offset + 4u));
        children[child - 1] = static_cast<std::int64_t>(key.value);
    }
    if (headerOffset + 12 <= page.size()) {
        std::uint32_t right = U32(page, headerOffset + 8);
        if (right != 0) children[right - 1] = -1;
    }
    return children;
}

// Schema rows hold type, name, table name, root page and SQL. Serial types are read in step with
// their data; a text column equal byte for byte to the table name, case included, marks a match,
// and the fourth column, read as a big-endian integer, then gives the root, stored zero-based.
void CSqliteFile::ScanSchemaCells(std::span<const std::uint8_t> page, std::size_t headerOffset,
                                  const std::string& table, std::set<std::uint32_t>& roots) const {
    for (std::uint16_t offset : CollectCellOffsets(page, headerOffset)) {
        if (offset >= page.size()) continue;
        auto cell = page.subspan(offset);
        auto payload = ReadVarint(cell);
        if (!payload.complete) continue;
        auto rowid = ReadVarint(cell.subspan(payload.length));
        if (!rowid.complete) continue;
        std::size_t headerStart = payload.length + rowid.length;
        auto headerLen = ReadVarint(cell.subspan(headerStart));
        // The header length counts its own varint, so it can be no smaller than that varint and no
        // larger than the cell.
        if (!headerLen.complete || headerLen.value < headerLen.length || headerLen.value > cell.size()) continue;
        std::size_t typesEnd = headerStart + static_cast<std::size_t>(headerLen.value);
        if (typesEnd > cell.size()) continue;
        std::size_t typePos = headerStart + headerLen.length;
        std::size_t data = typesEnd;
        bool matches = false;
        for (int column = 1; typePos < typesEnd; ++column) {
            auto type = ReadVarint(cell.subspan(typePos, typesEnd - typePos));
            if (!type.complete) break;
            typePos += type.length;
            std::uint64_t t = type.value;
            if (column == 4) {
                // The root page number: a 1- to 4-byte integer.
                if (matches && t >= 1 && t <= 4 && data + t <= cell.size()) {
                    std::uint32_t root = 0;
                    for (std::uint64_t i = 0; i < t; ++i) root = (root << 8) | cell[data + i];
                    if (root != 0) roots.insert(root - 1);
                }
                break;
            }
            // Types from 13 up are read as (t - 13) / 2 bytes of text: type 27 is 7 bytes, the
            // length of "message".
            if (t >= 13) {
                std::uint64_t len = (t - 13) / 2;
                if (len > cell.size() - data) break;
                // Bytes, not chars: names may hold any UTF-8.
                if (len == table.size() && std::memcmp(table.data(), cell.data() + data, table.size()) == 0)
                    matches = true;
                data += len;
            }
        }
    }
}

void CSqliteFile::FindRootsBelow(std::span<const std::uint8_t> page, std::size_t headerOffset,
                                 const std::string& table, std::set<std::uint32_t>& roots,
                                 std::set<std::uint32_t>& visited, int depth) {
    // The depth limit and the shared visited set stop a looping or over-deep schema tree; a child
    // that cannot be read is skipped.
    if (depth > kMaxTreeDepth) return;
    std::vector<std::uint8_t> child;
    for (const auto& [index, key] : CollectChildPages(page, headerOffset)) {
        if (!visited.insert(index).second) continue;
        if (ReadPage(index, child) != kOk) continue;
        std::size_t h = HeaderOffset(index);
        if (child[h] == kTableLeaf)
            ScanSchemaCells(child, h, table, roots);
        else if (child[h] == kTableInterior)
            FindRootsBelow(child, h, table, roots, visited, depth + 1);
    }
}

std::set<std::uint32_t> CSqliteFile::FindTableRoots(std::span<const std::uint8_t> page1, const std::string& table) {
    std::set<std::uint32_t> roots;
    // Page 1 holds the 100-byte file header before its b-tree header, so a page no longer than
    // that holds no schema.
    if (page1.size() <= 100) return roots;
    if (page1[100] == kTableLeaf) {
        ScanSchemaCells(page1, 100, table, roots);
    } else if (page1[100] == kTableInterior) {
        // Index 0 is page 1 itself, marked visited so that no child pointer leads back into it.
        std::set<std::uint32_t> visited{0};
        FindRootsBelow(page1, 100, table, roots, visited, 1);
    }
    return roots;
}

std::int32_t CSqliteFile::CollectLiveCells(std::span<const std::uint8_t> page, std::uint32_t index,
                                           PageCellMap& cells) {
    // Each call starts with a fresh visited set, so separate trees are walked independently.
    std::set<std::uint32_t> visited;
    return CollectLiveCellsAt(page, index, cells, visited, 0);
}

std::int32_t CSqliteFile::CollectLiveCellsAt(std::span<const std::uint8_t> page, std::uint32_t index,
                                             PageCellMap& cells, std::set<std::uint32_t>& visited, int depth) {
    // A page met twice (a cycle, or two parents) or a tree deeper than any
    // real one is corruption; that branch ends, the rest of the walk goes on.
    if (depth > kMaxTreeDepth || !visited.insert(index).second) return kOk;
    std::size_t h = HeaderOffset(index);
    if (h >= page.size()) return kOk;
    // A leaf maps its index to its cell offsets; a page that is neither leaf nor interior ends the
    // branch.
    if (page[h] == kTableLeaf) {
        cells[index] = CollectCellOffsets(page, h);
        return kOk;
    }
    if (page[h] != kTableInterior) return kOk;
    std::vector<std::uint8_t> child;
    for (const auto& [childIndex, key] : CollectChildPages(page, h)) {
        if (visited.count(childIndex)) continue;
        std::int32_t rc = ReadPage(childIndex, child);
        // Unlike the schema search, a child page that cannot be read stops the whole walk with its
        // error.
        if (rc != kOk) return rc;
        rc = CollectLiveCellsAt(child, childIndex, cells, visited, depth + 1);
        if (rc != kOk) return rc;
    }
    return kOk;
}

std::size_t CSqliteFile::HeaderBytes(std::span<const std::uint8_t> bytes, std::int64_t count) const {
    // Returns 0 for a non-positive count, a count above the number of bytes, or a truncated
    // varint. Example: serial types 0x01 then 0x81 0x00 take 3 bytes for a count of 2.
    if (count <= 0 || static_cast<std::uint64_t>(count) > bytes.size()) return 0;
    std::size_t total = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        auto rest = bytes.subspan(total);
        // Each varint read is limited to one page of bytes.
        if (pageSize != 0 && rest.size() > pageSize) rest = rest.first(pageSize);
        auto v = ReadVarint(rest);
        if (!v.complete) return 0;
        total += v.length;
    }
    return total;
}

// The length the record would have: the size of the serial-type area plus the content size of
// every type in it.
std::uint64_t CSqliteFile::RecordLength(std::span<const std::uint8_t> bytes, std::uint64_t limit,
                                        std::size_t headerBytes) {
    if (bytes.empty()) return 0;
    std::int64_t columns = ExpectedColumnCount(tableName);
    std::size_t area = headerBytes;
    // For a table with a known column count, the area is measured as that many varints when the
    // first byte is 0 and one fewer otherwise; with no known count, the caller's headerBytes is
    // used.
    if (columns != 0) area = HeaderBytes(bytes, bytes[0] == 0 ? columns : columns - 1);
    area = std::min(area, bytes.size());
    std::uint64_t length = area;
    // Example: an area holding the types 1, 23 and 0 is 3 bytes, and their sizes 1, 5 and 0 give
    // 9. Adding stops once the total passes limit, so a result above limit only shows the record
    // is too long.
    for (std::size_t pos = 0; pos < area;) {
        auto t = ReadVarint(bytes.subspan(pos, area - pos));
        if (!t.complete) break;
        pos += t.length;
        length += SerialTypeSize(t.value);
        if (length > limit) break;
    }
    return length;
}

std::size_t CSqliteFile::CellExtent(const std::vector<std::uint16_t>& offsets, std::size_t offset) const {
    // Offsets past the page give 0; otherwise the cell runs to the next larger offset or the page
    // end: offsets 3000 and 3500 on a 4096-byte page give 500 and 596.
    if (offset >= pageSize) return 0;
    std::size_t next = pageSize;
    for (std::uint16_t o : offsets)
        if (o > offset && o < next) next = o;
    return next - offset;
}

std::vector<std::size_t> CSqliteFile::CellExtents(const std::vector<std::uint16_t>& offsets) const {
    // The same extents for all offsets at once, found by binary search in a sorted copy and
    // returned in input order.
    std::vector<std::uint16_t> sorted(offsets);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> extents;
    extents.reserve(offsets.size());
    for (std::uint16_t offset : offsets) {
        if (offset >= pageSize) {
            extents.push_back(0);
            continue;
        }
        // The next larger offset, if it lies on the page at all.
        auto next = std::upper_bound(sorted.begin(), sorted.end(), offset);
        std::size_t end = next == sorted.end() ? pageSize : std::min<std::size_t>(*next, pageSize);
        extents.push_back(end - offset);
    }
    return extents;
}

bool CSqliteFile::Overflows(std::uint64_t payloadLength) const {
    // A table leaf keeps at most usableSize - 35 payload bytes on the page: 4061 when the usable
    // size is 4096.
    return usableSize >= 35 && payloadLength > usableSize - 35;
}

std::size_t CSqliteFile::LocalPayloadBytes(std::uint64_t payloadLength) const {
    if (!Overflows(payloadLength)) return static_cast<std::size_t>(payloadLength);
    // Example with a usable size of 4096: minLocal is 4084 * 32 / 255 - 23 = 489, and a 5000-byte
    // payload keeps 489 + 4511 % 4092 = 908 bytes on the page; when that sum exceeds maxLocal,
    // only minLocal stays.
    const std::uint64_t maxLocal = usableSize - 35;
    const std::uint64_t minLocal = (std::uint64_t{usableSize} - 12) * 32 / 255 - 23;
    const std::uint64_t local = minLocal + (payloadLength - minLocal) % (usableSize - 4);
    return static_cast<std::size_t>(local <= maxLocal ? local : minLocal);
}

std::int32_t CSqliteFile::AssemblePayload(std::span<const std::uint8_t> page, std::size_t offset,
                                          std::vector<std::uint8_t>& payload) const {
    // The result begins with the cell's length and row-id varints, then the local bytes, then each
    // overflow page's content after its four-byte next-page pointer.
    payload.clear();
    if (offset >= page.size()) return kInvalidParameter;
    auto cell = page.subspan(offset);
    auto length = ReadVarint(cell);
    // Only cells that overflow are assembled; any other cell returns kInvalidParameter with an
    // empty payload.
    if (!length.complete || !Overflows(length.value)) return kInvalidParameter;
    auto rowid = ReadVarint(cell.subspan(length.length));
    if (!rowid.complete) return kInvalidParameter;
    const std::size_t header = length.length + rowid.length;
    const std::size_t local = LocalPayloadBytes(length.value);
    // The local bytes and the four-byte first overflow page number must lie within the cell.
    if (local + 4 > cell.size() - header) return kInvalidParameter;
    // Enough bytes for the whole payload; a longer chain is corrupt and its
    // tail would only be garbage after the record.
    const std::uint64_t needed = std::min(length.value, kMaxPayloadBytes) + header;
    payload.assign(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(header + local));
    std::uint32_t next = U32(cell, header + local);
    std::set<std::uint32_t> used;
    std::vector<std::uint8_t> overflow;
    // Whole pages are appended, so the payload can exceed needed by part of the last page. A page
    // already used ends the chain, and a read failure returns its error with the part assembled so
    // far.
    while (next != 0 && payload.size() < needed) {
        if (!used.insert(next).second) break;  // the chain loops: keep what we have
        std::int32_t rc = ReadPage(next - 1, overflow);
        if (rc != kOk) return rc;
        next = U32(overflow, 0);
        // Only the usable part of each page, before its reserved bytes, is copied.
        const std::size_t content = std::min<std::size_t>(usableSize, overflow.size());
        payload.insert(payload.end(), overflow.begin() + 4, overflow.begin() + static_cast<std::ptrdiff_t>(content));
    }
    return kOk;
}

// Counts the serial types in the first cell of the first entry of cells, assembling the payload
// first when it overflows; columns stays 0 when there is no cell or the record cannot be parsed.
std::int32_t CSqliteFile::FirstCellColumnCount(const PageCellMap& cells, std::int64_t& columns) const {
    columns = 0;
    if (cells.empty() || cells.begin()->second.empty()) return kOk;
    const auto& [index, offsets] = *cells.begin();
    std::vector<std::uint8_t> page;
    std::int32_t rc = ReadPage(index, page);
    if (rc != kOk) return rc;
    std::size_t offset = offsets.front();
    std::size_t extent = CellExtent(offsets, offset);
    if (extent == 0) return kOk;
    std::span<const std::uint8_t> cell = std::span<const std::uint8_t>(page).subspan(offset);
    std::vector<std::uint8_t> assembled;
    // The length varint is read only within the cell's extent.
    auto length = ReadVarint(cell.first(extent));
    if (length.complete && Overflows(length.value)) {
        rc = AssemblePayload(page, offset, assembled);
        if (rc != kOk) return rc;
        cell = assembled;
    }
    if (!length.complete || length.length > cell.size()) return kOk;
    auto rowid = ReadVarint(cell.subspan(length.length));
    if (!rowid.complete) return kOk;
    std::size_t headerStart = length.length + rowid.length;
    auto headerLen = ReadVarint(cell.subspan(headerStart));
    if (!headerLen.complete || headerLen.value < headerLen.length) return kOk;
    // The header end is clipped to the cell, so a header length larger than the cell counts only
    // the types that are present.
    std::size_t end = headerStart + static_cast<std::size_t>(std::min<std::uint64_t>(headerLen.value, cell.size()));
    end = std::min(end, cell.size());
    for (std::size_t pos = headerStart + headerLen.length; pos < end;) {
        auto t = ReadVarint(cell.subspan(pos, end - pos));
        if (!t.complete) break;
        pos += t.length;
        ++columns;
    }
    return kOk;
}

// Returns the column count a known table should have and stores it in expectedColumns; the result
// is 0 for an unknown name.
std::int32_t CSqliteFile::ExpectedColumnCount(const std::string& table) {
    struct Fixed {
        const char* name;
        std::int32_t columns;
    };
    static constexpr Fixed kFixed[] = {
        {"ZNOTEBODY", 7},  {"ZNOTE", 19},  {"message", 38},
        {"handle", 5},     {"attachment", 9}, {"message_attachment_join", 2},
        {"ABPersonFullTextSearch_content", 24}, {"call", 13}, {"Friend", 13},
        {"tb_c2cTables", 1},
    };
    // A table the generic carver is reading is measured by its own schema,
    // even when its name is one of the fixed ones.
    if (genericColumns != 0 && table == genericTable) return expectedColumns = genericColumns;
    // Fixed names are matched ignoring case; the Chat_ and tb_c2cMsg prefixes below are matched
    // with case.
    std::int32_t columns = 0;
    bool found = false;
    for (const auto& f : kFixed) {
        if (EqualsIgnoreCase(table, f.name)) {
            columns = f.columns;
            found = true;
            break;
        }
    }
    if (!found) {
        found = true;
        // ZWAMESSAGE takes waMessageColumns. With waMessageColumns below 28, ZWACHATSESSION has 18
        // columns and ZWAGROUPMEMBER 10; otherwise they have 20 and 11.
        if (EqualsIgnoreCase(table, "ZWAMESSAGE"))
            columns = waMessageColumns;
        else if (EqualsIgnoreCase(table, "ZWACHATSESSION"))
            columns = waMessageColumns < 28 ? 18 : 20;
        else if (EqualsIgnoreCase(table, "ZWAGROUPMEMBER"))
            columns = waMessageColumns < 28 ? 10 : 11;
        else if (EqualsIgnoreCase(table, "ZCALLRECORD"))
            columns = 17;
        else if (EqualsIgnoreCase(table, "ZWACONTACT"))
            columns = 11;
        else if (EqualsIgnoreCase(table, "ZWAPHONE"))
            columns = 9;
        else if (table.rfind("Chat_", 0) == 0)
            columns = 9;
        else if (table.rfind("tb_c2cMsg", 0) == 0)
            columns = 50;
        else
            found = false;
    }
    expectedColumns = columns;
    return columns;
}

}  // namespace tarvell
