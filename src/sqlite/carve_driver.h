// The carving driver: one algorithm that turns a table of an SQLite file into
// rows, live and deleted, shared by every table the program reads.
//
// For table T it visits, in this order:
//   1. every intact cell of T's b-trees (deleted = 0);
//   2. every candidate the four scanners find in T's leaf pages: freeblocks,
//      the bytes after the last cell, the unallocated gap, and stale cell
//      pointers past the cell count (deleted = 1);
//   3. every free-list page whose first intact cell has T's column count:
//      its intact cells and its candidates (deleted = 1).
// Deleted rows are recognised only by the shape of their record header (a
// header length consistent with the column count, serial types whose content
// fits the room) and by each member's checks of the values; the page's own
// bookkeeping of deleted space is never trusted. Rows come out in page order.
// Rows are not compared with one another: a row two steps both reach comes
// out twice, which keeps every copy a page still holds as evidence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sqlite/sqlite_file.h"

namespace tarvell {

enum class RowForm {
    kIntactCell,  // from the cell start: payload length, row id, header, contents
    kCandidate,   // from the first serial type; the row id is unknown
};

struct RowInput {
    RowForm form = RowForm::kIntactCell;
    // Intact cell: from the cell start to the page end, or its assembled
    // payload. Candidate: from the first serial type to the page end.
    std::span<const std::uint8_t> bytes;
    std::int32_t deleted = 0;
};

// What a table member does with each row the driver hands it.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Whether intact cells that overflow their page are reassembled with
    // their overflow chain (otherwise they are read within the page).
    virtual bool AssemblesOverflow() const = 0;
    virtual void Row(CSqliteFile& file, const RowInput& row) = 0;
};

// Runs the driver for `table` (step 3 only when `freePages`). Returns 0 or
// the error code of the step that failed last; rows already handed to the
// sink stay handed.
std::int32_t CarveTable(CSqliteFile& file, const std::string& table, RowSink& sink, bool freePages = true);

// Like CollectLiveCells, but each table leaf page's entry holds the
// candidates found by the four scanners, in scanner order.
std::int32_t CollectCarveCandidates(CSqliteFile& file, std::span<const std::uint8_t> page, std::uint32_t index,
                                    PageCellMap& candidates);

// The four scanners. Each appends the offsets of the first serial type of the
// records it recognises in the leaf page `page` (header at `headerOffset`).
void ScanFreeblocks(CSqliteFile& file, std::span<const std::uint8_t> page, std::size_t headerOffset,
                    std::vector<std::uint16_t>& candidates);
void ScanTail(CSqliteFile& file, std::span<const std::uint8_t> page, std::size_t headerOffset,
              std::vector<std::uint16_t>& candidates);
void ScanGap(CSqliteFile& file, std::span<const std::uint8_t> page, std::size_t headerOffset,
             std::vector<std::uint16_t>& candidates);
void ScanStalePointers(CSqliteFile& file, std::span<const std::uint8_t> page, std::size_t headerOffset,
                       std::vector<std::uint16_t>& candidates);

}  // namespace tarvell
