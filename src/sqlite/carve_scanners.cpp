// The four scanners that find deleted records in a table leaf page. Each
// looks in one kind of leftover space and recognises a record by its header
// shape: a header length that agrees with the table's column count and
// serial types whose content fits the room left.
#include <algorithm>
#include <cstdlib>
#include <set>

#include "sqlite/carve_driver.h"
#include "sqlite/varint.h"

namespace tarvell {
namespace {

using sqlite::ReadVarint;

using Bytes = std::span<const std::uint8_t>;

std::uint16_t U16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

// The table whose column count learned from intact rows replaces the fixed
// one in the scanners that know it.
bool IsCallTable(const std::string& table) { return table == "call"; }

std::int64_t CountForHeader(CSqliteFile& file, std::int64_t expected) {
    return IsCallTable(file.tableName) ? file.learnedHeaderBytes : expected;
}

// The largest and smallest cell offsets of the page, or the page limits when
// it has no cells.
struct CellBounds {
    std::size_t highest = 0;
    std::size_t lowest = 0;
};
CellBounds Bounds(const CSqliteFile& file, Bytes page, std::size_t headerOffset) {
    auto offsets = file.CollectCellOffsets(page, headerOffset);
    CellBounds b{0, page.size()};
    if (offsets.empty()) return b;
    b.highest = *std::max_element(offsets.begin(), offsets.end());
    b.lowest = std::min<std::size_t>(*std::min_element(offsets.begin(), offsets.end()), page.size());
    return b;
}

}  // namespace

void ScanFreeblocks(CSqliteFile& file, Bytes page, std::size_t headerOffset, std::vector<std::uint16_t>& candidates) {
    const std::size_t pageSize = page.size();
    if (headerOffset + 3 > pageSize || pageSize < 4) return;
    const std::int64_t columns = file.ExpectedColumnCount(file.tableName);
    const bool isMessage = file.tableName == "message";
    std::set<std::size_t> visited;
    for (std::size_t o = U16(page, headerOffset + 1); o != 0;) {
        if (o >= pageSize - 4 || !visited.insert(o).second) break;
        const std::size_t next = U16(page, o);
        auto v = ReadVarint(page.subspan(o + 4));
        std::size_t record = 0, room = 0, contentAt = 0;
        bool plausible = false;
        if (static_cast<std::int64_t>(v.value) < columns && v.value < UINT32_MAX) {
            // The freeblock's own 4-byte header overwrote the payload length,
            // the row id and the header-length byte: the serial types start
            // right after it, and the freeblock size bounds the record.
            std::size_t size = U16(page, o + 2);
            if (size < pageSize) {
                std::size_t i = file.HeaderBytes(page.subspan(o + 4), columns);
                plausible = i == static_cast<std::size_t>(columns) || i == static_cast<std::size_t>(columns) + 1;
                record = o + 4;
                room = size;
                contentAt = o + 4 + i;
            }
        } else {
            // The header-length varint survived: it must equal the bytes of
            // `columns` serial types plus its own byte.
            std::size_t i = file.HeaderBytes(page.subspan(std::min(pageSize, o + 4 + v.length)), columns) + 1;
            plausible = v.complete && v.value == i;
            record = o + 4 + v.length;
            room = pageSize - v.length - o - 4;
            contentAt = o + 4 + i;
        }
        if (plausible && record < pageSize &&
            file.RecordLength(page.subspan(record), pageSize - record) <= room) {
            bool ok = true;
            if (isMessage) {
                // A message row keeps its 36-character identifier text first
                // among its contents; a zero byte there means it is no message.
                ok = contentAt + 36 <= pageSize &&
                     std::none_of(page.begin() + static_cast<std::ptrdiff_t>(contentAt),
                                  page.begin() + static_cast<std::ptrdiff_t>(contentAt + 36),
                                  [](std::uint8_t b) { return b == 0; });
            }
            if (ok) candidates.push_back(static_cast<std::uint16_t>(record));
        }
        o = next;
    }
}

void ScanTail(CSqliteFile& file, Bytes page, std::size_t headerOffset, std::vector<std::uint16_t>& candidates) {
    const std::size_t pageSize = page.size();
    if (headerOffset + 8 > pageSize) return;
    // With no cells, the page header itself is read as a cell's varints and
    // the scan covers nearly the whole page.
    const std::size_t p = std::min(Bounds(file, page, headerOffset).highest, pageSize);
    auto payload = ReadVarint(page.subspan(p));
    auto rowid = ReadVarint(page.subspan(p + payload.length));
    std::uint64_t x = p + payload.length + rowid.length;
    x = payload.value > pageSize ? pageSize : x + payload.value;
    const std::int64_t columns = file.ExpectedColumnCount(file.tableName);
    while (x < pageSize) {
        const std::int64_t room = static_cast<std::int64_t>(pageSize - x);
        auto h = ReadVarint(page.subspan(static_cast<std::size_t>(x)));
        x += h.length;
        const std::int64_t f = static_cast<std::int64_t>(h.length);
        if (h.value == 0 || h.value > static_cast<std::uint64_t>(columns) + 5 ||
            h.value >= static_cast<std::uint64_t>(room) || columns >= room - f)
            continue;
        std::int64_t count = CountForHeader(file, columns);
        std::size_t k = count == 0 ? 0 : file.HeaderBytes(page.subspan(static_cast<std::size_t>(x)), count) + 1;
        if (k != h.value) continue;
        std::uint64_t length = file.RecordLength(page.subspan(static_cast<std::size_t>(x)), pageSize - x);
        if (length < pageSize - x) candidates.push_back(static_cast<std::uint16_t>(x));
        x += length;
    }
}

void ScanGap(CSqliteFile& file, Bytes page, std::size_t headerOffset, std::vector<std::uint16_t>& candidates) {
    const std::size_t pageSize = page.size();
    if (headerOffset + 8 > pageSize) return;
    const std::size_t a = Bounds(file, page, headerOffset).lowest;
    // The end of the cell pointer array: the first zero word from byte 8 on.
    std::size_t zero = 0;
    bool found = false;
    for (std::size_t pos = headerOffset + 8; pos + 2 <= a && pos + 2 <= pageSize; pos += 2) {
        if (U16(page, pos) == 0) {
            zero = pos;
            found = true;
            break;
        }
    }
    if (!found) return;
    std::size_t b = zero + 2;
    while (b < a && page[b] == 0) ++b;
    if (b >= a) return;

    const std::int64_t columns = file.ExpectedColumnCount(file.tableName);
    std::size_t boundary = a;
    // Backwards, so that each record found bounds the ones before it.
    for (std::size_t x = a; x-- > b;) {
        if (x >= boundary) continue;
        auto n = ReadVarint(page.subspan(x, boundary - x));
        const std::int64_t left = static_cast<std::int64_t>(boundary - x);
        const std::int64_t d = static_cast<std::int64_t>(n.length);
        if (n.value == 0 || static_cast<std::int64_t>(n.value) < columns ||
            n.value > static_cast<std::uint64_t>(columns) + 5 || static_cast<std::int64_t>(n.value) >= left ||
            static_cast<std::int64_t>(n.value) >= left - d)
            continue;
        const std::size_t g = x + n.length;
        std::int64_t count = CountForHeader(file, columns);
        std::size_t k = count == 0 ? 0 : file.HeaderBytes(page.subspan(g), count) + 1;
        if (k != n.value) continue;
        if (file.RecordLength(page.subspan(g), boundary - g) > boundary - g) continue;
        candidates.push_back(static_cast<std::uint16_t>(g));
        boundary = x;
    }
}

void ScanStalePointers(CSqliteFile& file, Bytes page, std::size_t headerOffset,
                       std::vector<std::uint16_t>& candidates) {
    const std::size_t pageSize = page.size();
    if (headerOffset + 8 > pageSize) return;
    const std::size_t cellCount = U16(page, headerOffset + 3);
    const std::int64_t columns = file.ExpectedColumnCount(file.tableName);
    std::size_t lastLive = 0;
    for (std::size_t k = 0; k < pageSize / 2; ++k) {
        const std::size_t at = headerOffset + 8 + 2 * k;
        if (at + 2 > pageSize) break;
        const std::size_t e = U16(page, at);
        if (e == 0 || e >= pageSize) break;
        if (k < cellCount) {
            lastLive = e;
            continue;
        }
        // When the array shrinks, the entry after the last live one is often
        // left as a copy of it: not a deleted row.
        if (!(e < lastLive || e > lastLive + 6)) continue;
        if (e + 4 > pageSize) continue;
        std::size_t headerStart = 0;
        std::int64_t expected = 0;
        bool checkLength = true;
        if (U16(page, e) != 0) {
            auto payload = ReadVarint(page.subspan(e));
            auto rowid = ReadVarint(page.subspan(e + payload.length));
            // Compared unsigned first: a huge length must not wrap the arithmetic.
            if (payload.value > pageSize ||
                static_cast<std::int64_t>(payload.value) - 1 > static_cast<std::int64_t>(pageSize - e))
                continue;
            headerStart = e + payload.length + rowid.length;
            if (headerStart >= pageSize) continue;
            expected = static_cast<std::int64_t>(payload.value) - 1;
        } else {
            // The cell became the last freeblock of the chain: its size
            // is all that is left to measure it by.
            headerStart = e + 4;
            expected = static_cast<std::int64_t>(U16(page, e + 2)) - 5;
            checkLength = false;
        }
        if (headerStart >= pageSize) continue;
        auto h = ReadVarint(page.subspan(headerStart));
        const std::size_t r = headerStart + h.length;
        if (r >= pageSize || columns >= static_cast<std::int64_t>(pageSize - r)) continue;
        std::size_t k2 = file.HeaderBytes(page.subspan(r), columns) + 1;
        if (k2 != h.value) continue;
        if (r + h.value >= pageSize || h.value == 0 || static_cast<std::int64_t>(h.value) >= expected) continue;
        if (checkLength &&
            static_cast<std::int64_t>(file.RecordLength(page.subspan(r), pageSize - r)) != expected)
            continue;
        bool nearOther = std::any_of(candidates.begin(), candidates.end(), [r](std::uint16_t c) {
            return std::llabs(static_cast<long long>(c) - static_cast<long long>(r)) <= 6;
        });
        if (!nearOther) candidates.push_back(static_cast<std::uint16_t>(r));
    }
}

}  // namespace tarvell
