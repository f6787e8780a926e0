/*
 * Carries out the carving steps of the header on one file. CarveTable reads page 0 for the table's
 * root pages. For each root it collects live cells and emits them, then scans the same tree for
 * candidates and emits those. Last, unless told otherwise, it walks the free-list pages. The table
 * name is stored on the file before any row is emitted, and each free page's first-cell column
 * count is cached in file.freePageColumns across calls. Errors from reads and emission are
 * remembered rather than stopping the run, while a failed tree walk ends the root loop.
 */
#include "sqlite/carve_driver.h"

#include <algorithm>
#include <set>

#include "platform/status_codes.h"
#include "sqlite/varint.h"

namespace tarvell {
namespace {

// SQLite page-type bytes: 13 marks a table leaf page, 5 a table interior page.
constexpr std::uint8_t kTableLeaf = 13;
constexpr std::uint8_t kTableInterior = 5;

std::int32_t CollectCandidatesAt(CSqliteFile& file, std::span<const std::uint8_t> page, std::uint32_t index,
                                 PageCellMap& candidates, std::set<std::uint32_t>& visited, int depth) {
    // The visited set stops a page that is linked twice, or a cycle, from being walked again, and
    // the depth cap bounds the recursion; both end only that branch, with kOk.
    if (depth > kMaxTreeDepth || !visited.insert(index).second) return kOk;
    const std::size_t h = CSqliteFile::HeaderOffset(index);
    // A header offset outside the buffer ends this branch quietly instead of indexing past the
    // page.
    if (h >= page.size()) return kOk;
    // All four scanners append to the same list, so the entry keeps their candidates in scanner
    // order.
    if (page[h] == kTableLeaf) {
        auto& list = candidates[index];
        ScanFreeblocks(file, page, h, list);
        ScanTail(file, page, h, list);
        ScanGap(file, page, h, list);
        ScanStalePointers(file, page, h, list);
        return kOk;
    }
    // Index pages and bytes of any other value are not descended.
    if (page[h] != kTableInterior) return kOk;
    std::vector<std::uint8_t> child;
    for (const auto& [childIndex, key] : file.CollectChildPages(page, h)) {
        if (visited.count(childIndex)) continue;
        std::int32_t rc = file.ReadPage(childIndex, child);
        // A failed child read or a deeper error aborts the whole walk, unlike the emit loops,
        // which go on past a bad page.
        if (rc != kOk) return rc;
        rc = CollectCandidatesAt(file, child, childIndex, candidates, visited, depth + 1);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// Hands every intact cell of `cells` to the sink.
std::int32_t EmitIntactCells(CSqliteFile& file, const PageCellMap& cells, RowSink& sink, std::int32_t deleted) {
    std::int32_t status = kOk;
    std::vector<std::uint8_t> page;
    std::vector<std::uint8_t> payload;
    for (const auto& [index, offsets] : cells) {
        std::int32_t rc = file.ReadPage(index, page);
        // An unreadable page is skipped and the last such code is returned; the other pages still
        // come out.
        if (rc != kOk) {
            status = rc;
            continue;
        }
        const auto extents = file.CellExtents(offsets);
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::size_t offset = offsets[i];
            const std::size_t extent = extents[i];
            // An extent of 0 skips the cell; otherwise the extent bounds the bytes in which the
            // payload-length varint is read.
            if (extent == 0) continue;
            RowInput row;
            row.form = RowForm::kIntactCell;
            row.deleted = deleted;
            // The span points into the reused page buffer, so it is valid only for the length of
            // sink.Row.
            row.bytes = std::span<const std::uint8_t>(page).subspan(offset);
            if (sink.AssemblesOverflow()) {
                auto length = sqlite::ReadVarint(row.bytes.first(extent));
                // The first varint of a table-leaf cell is its payload length; Overflows decides
                // whether the payload continues past this page.
                if (length.complete && file.Overflows(length.value)) {
                    // An overflow chain that cannot be read loses the row.
                    if (file.AssemblePayload(page, offset, payload) != kOk) continue;
                    row.bytes = payload;
                }
            }
            sink.Row(file, row);
        }
    }
    return status;
}

std::int32_t EmitCandidates(CSqliteFile& file, const PageCellMap& candidates, RowSink& sink) {
    std::int32_t status = kOk;
    std::vector<std::uint8_t> page;
    for (const auto& [index, offsets] : candidates) {
        std::int32_t rc = file.ReadPage(index, page);
        if (rc != kOk) {
            status = rc;
            continue;
        }
        for (std::uint16_t offset : offsets) {
            // The check keeps subspan within the page, so an offset past the bytes read is
            // dropped.
            if (offset >= page.size()) continue;
            RowInput row;
            row.form = RowForm::kCandidate;
            // Candidates are always reported as deleted, even those found in the table's own live
            // leaf pages.
            row.deleted = 1;
            row.bytes = std::span<const std::uint8_t>(page).subspan(offset);
            sink.Row(file, row);
        }
    }
    return status;
}

}  // namespace

std::int32_t CollectCarveCandidates(CSqliteFile& file, std::span<const std::uint8_t> page, std::uint32_t index,
                                    PageCellMap& candidates) {
    // A fresh visited set per call lets each root or free page be walked on its own.
    std::set<std::uint32_t> visited;
    return CollectCandidatesAt(file, page, index, candidates, visited, 0);
}

std::int32_t CarveTable(CSqliteFile& file, const std::string& table, RowSink& sink, bool freePages) {
    std::vector<std::uint8_t> page;
    // Roots are looked up from page 0; if it cannot be read, no row is emitted.
    std::int32_t status = file.ReadPage(0, page);
    if (status != kOk) return status;
    const std::set<std::uint32_t> roots = file.FindTableRoots(page, table);
    // Set before any row goes out, because the record sink reads file.tableName to size its
    // candidates.
    file.tableName = table;

    for (std::uint32_t root : roots) {
        std::int32_t rc = file.ReadPage(root, page);
        if (rc != kOk) {
            status = rc;
            // A failed root read ends the root loop with break, so free pages are still visited.
            break;
        }
        // Rows of the pages collected before a failed read still come out.
        PageCellMap live;
        std::int32_t walk = file.CollectLiveCells(page, root, live);
        rc = EmitIntactCells(file, live, sink, 0);
        if (rc != kOk) status = rc;
        PageCellMap candidates;
        // Candidates are scanned only after a complete live walk; rows collected before a failed
        // walk have already been emitted above.
        std::int32_t scan = walk == kOk ? CollectCarveCandidates(file, page, root, candidates) : kOk;
        rc = EmitCandidates(file, candidates, sink);
        if (rc != kOk) status = rc;
        if (walk != kOk || scan != kOk) {
            // A walk or scan error replaces any earlier emit error, the walk's error taking
            // precedence.
            status = walk != kOk ? walk : scan;
            break;
        }
    }

    if (!freePages) return status;
    const std::int64_t columns = file.ExpectedColumnCount(table);
    for (std::uint32_t index : file.freePages) {
        auto known = file.freePageColumns.find(index);
        // A page cached from an earlier table with a different count is skipped without being
        // read, e.g. cached 5 while this table expects 7.
        if (known != file.freePageColumns.end() && known->second != columns) continue;
        if (file.ReadPage(index, page) != kOk) continue;  // an unreadable free page is skipped
        const std::size_t h = CSqliteFile::HeaderOffset(index);
        if (page[h] != kTableLeaf && page[h] != kTableInterior) {
            // Pages that are not table b-tree pages are cached as -1.
            file.freePageColumns[index] = -1;
            continue;
        }
        // A free page belongs to this table only if its first intact cell has
        // the table's column count; a page without intact cells gives nothing.
        PageCellMap live;
        (void)file.CollectLiveCells(page, index, live);
        std::int64_t firstColumns = 0;
        std::int32_t rc = file.FirstCellColumnCount(live, firstColumns);
        // A failure here ends the free-page step, while an unreadable page only skips itself.
        if (rc != kOk) {
            status = rc;
            break;
        }
        // The count is cached even when it does not match, so later tables can compare against it.
        file.freePageColumns[index] = firstColumns;
        if (firstColumns != columns) continue;
        // Intact cells of a free page are emitted with deleted = 1.
        rc = EmitIntactCells(file, live, sink, 1);
        if (rc != kOk) status = rc;
        PageCellMap candidates;
        (void)CollectCarveCandidates(file, page, index, candidates);
        rc = EmitCandidates(file, candidates, sink);
        if (rc != kOk) status = rc;
    }
    return status;
}

}  // namespace tarvell
