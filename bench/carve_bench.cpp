// The message carver on a phone-sized sms.db: how fast against SQLite reading
// the same table, how much memory at its peak, and how much of what was
// deleted it brings back, with every miss placed in the kind of space its
// bytes were left in. A plain program rather than a Google Benchmark: the
// measurements that matter here (recall, where the misses are, the peak of a
// fresh process) are not timings, and the timings need the same warm cache
// for both readers, which a handful of interleaved repetitions gives.
//
//   carve_bench [--dir DIR] [--reps N] [--json FILE] [--once CARVE_ONCE]
//
// DIR holds the generated databases between runs (made once, rebuilt only
// when the generator or SQLite changes). See synthetic_sms.h for the data.
#include <sqlite3.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_util.h"
#include "engine/records.h"
#include "file_layout.h"
#include "sqlite/carve_members.h"
#include "sqlite/record_decoder.h"
#include "sqlite/varint.h"
#include "synthetic_sms.h"

namespace tb = tarvell::bench;
using Clock = std::chrono::steady_clock;

namespace {

using tarvell::bench::CpuMs;
using tarvell::bench::Warm;

struct Options {
    std::string dir = "carve_bench_data";
    int reps = 5;
    std::string json;
    std::string once;
};

// Converts the span between two steady-clock readings to seconds as a double; callers multiply by
// 1000 where they want milliseconds.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// SQLite's own cost for the same rows: every row of the table stepped, every
// column's value fetched (text and blob bytes touched).
std::uint64_t SqliteReadAll(const std::string& path, std::size_t& rows) {
    sqlite3* db = nullptr;
    std::uint64_t sum = 0;
    rows = 0;
    // sqlite3_open_v2 can hand back a handle even when it fails, so that handle is closed before
    // returning.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 0;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM message", -1, &stmt, nullptr) == SQLITE_OK) {
        const int columns = sqlite3_column_count(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: sum += static_cast<std::uint64_t>(sqlite3_column_int64(stmt, c)); break;
                case SQLITE_FLOAT: sum += static_cast<std::uint64_t>(sqlite3_column_double(stmt, c)); break;
                case SQLITE_TEXT: {
                    const unsigned char* t = sqlite3_column_text(stmt, c);
                    const int n = sqlite3_column_bytes(stmt, c);
                    // Length plus last byte, so "abc" adds 3 + 'c'. An empty text adds 0 and never
                    // reads t[-1].
                    sum += static_cast<std::uint64_t>(n) + (n > 0 ? t[n - 1] : 0u);
                    break;
                }
                case SQLITE_BLOB: {
                    const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c));
                    const int n = sqlite3_column_bytes(stmt, c);
                    sum += static_cast<std::uint64_t>(n) + (n > 0 ? b[n - 1] : 0u);
                    break;
                }
                default: break;
                }
            }
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return sum;
}

// Figures parsed from one line printed by the carve_once child. The memory fields are in KiB,
// because the report divides them by 1024 to show MiB. `ok` is true only when all six fields
// parsed and the child's rc was 0.
struct OnceResult {
    bool ok = false;
    long long hwmStart = 0, hwmEnd = 0, rssEnd = 0, records = 0, outputKiB = 0;
};

// Runs `exe db` in a fresh child process with its stdout tied to a pipe. The parent reads
// everything the child writes, waits for it, and parses the text. A fresh process is needed so
// that its peak memory reflects one carve alone, not this benchmark's own heap. If pipe() fails,
// the result keeps ok == false.
OnceResult RunOnce(const std::string& exe, const std::string& db) {
    OnceResult r;
    int fds[2];
    if (::pipe(fds) != 0) return r;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(exe.c_str(), exe.c_str(), db.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails; exit status 127 prints nothing, so the parent's sscanf
        // matches nothing and `ok` stays false.
        std::_Exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buf[512];
    // Read until EOF, which arrives once the child exits and closes its end; the parent closed its
    // write end first, or read would never see EOF.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    int rc = -1;
    // sscanf must match all six conversions in this exact order and wording; a child that prints
    // any field differently makes `ok` false even if it succeeded.
    r.ok = std::sscanf(text.c_str(), "rc=%d hwm_start=%lld hwm_end=%lld rss_end=%lld records=%lld output_kib=%lld", &rc,
                       &r.hwmStart, &r.hwmEnd, &r.rssEnd, &r.records, &r.outputKiB) == 6 &&
           rc == 0;
    return r;
}

// Unaligned 8-byte load through memcpy, in host byte order. Keys built from the texts and keys
// read from the file both go through here, so they agree.
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// ---- where a deleted message's bytes are ------------------------------------

enum class Bucket : std::uint8_t {
    // The (a) to (d) groups in BucketName are free-list pages, freeblocks, unallocated gaps, and
    // bytes still claimed by live structures. kCount sizes the per-bucket arrays in Report.
    kFreePage,
    kFreeTrunk,
    kFreeblockStart,   // the cell began exactly where a freeblock begins
    kFreeblockInside,  // the cell begins further into a (merged) freeblock
    // The cell start lies before the freeblock's start, so intoFreeblock is negative.
    kFreeblockStraddle,
    kGap,
    kFragment,
    kLiveCell,
    kPageHeader,
    kOtherPage,
    kCount
};

// kCount is not a real bucket; it falls through to "?".
const char* BucketName(Bucket b) {
    switch (b) {
    case Bucket::kFreePage: return "(a) free-list leaf page";
    case Bucket::kFreeTrunk: return "(a) free-list trunk page";
    case Bucket::kFreeblockStart: return "(b) freeblock, cell at its start";
    case Bucket::kFreeblockInside: return "(b) freeblock, cell further inside";
    case Bucket::kFreeblockStraddle: return "(b) freeblock, cell begins before it";
    case Bucket::kGap: return "(c) unallocated gap";
    case Bucket::kFragment: return "(d) fragment of a live leaf";
    case Bucket::kLiveCell: return "(d) inside a live cell";
    case Bucket::kPageHeader: return "(d) leaf header/pointer array";
    case Bucket::kOtherPage: return "(d) overflow/interior/index page";
    case Bucket::kCount: break;
    }
    return "?";
}

// The stored shape of one message cell, rebuilt from the answer key.
struct CellModel {
    std::vector<std::uint8_t> cell;  // payload varint, row-id varint, record
    std::size_t payloadVarint = 0, rowIdVarint = 0, headerLength = 0;
    std::size_t textAt = 0;          // offset of the text within the cell
    bool overflows = false;
};

// Rebuilds, from the answer key, the exact bytes SQLite would store for this message's leaf cell:
// payload-length varint, rowid varint, then the record. The varint sizes are found by how much
// `cell` grew after each append.
CellModel ModelOf(const tb::SyntheticMessage& m, std::uint32_t usable) {
    CellModel model;
    const std::vector<std::uint8_t> record = tb::EncodeRecord(m.Columns());
    tb::AppendVarint(model.cell, record.size());
    model.payloadVarint = model.cell.size();
    tb::AppendVarint(model.cell, static_cast<std::uint64_t>(m.rowId));
    model.rowIdVarint = model.cell.size() - model.payloadVarint;
    // Decodes the record's header-length varint for the one- and two-byte forms only. Example:
    // 0x81 0x05 gives (1 << 7) | 5 = 133.
    model.headerLength = record[0] < 0x80 ? record[0] : static_cast<std::size_t>(((record[0] & 0x7F) << 7) | record[1]);
    model.cell.insert(model.cell.end(), record.begin(), record.end());
    // The text is taken to start a fixed 36 bytes past the end of the record header, counted from
    // the cell start. Place and the damage count both depend on this offset.
    model.textAt = model.payloadVarint + model.rowIdVarint + model.headerLength + 36;
    // Whether the record spills onto overflow pages at this usable page size. Overflowing cells
    // are never placed by Analyse.
    model.overflows = tb::Overflows(record.size(), usable);
    return model;
}

// One candidate copy of a deleted message, described by where its cell would start. `valid` is
// false when the text sits too close to its page start for the whole cell to fit before it.
struct Placement {
    bool valid = false;
    tb::Location loc;
    Bucket bucket = Bucket::kOtherPage;
    std::size_t damaged = 0;      // leading bytes of the cell that differ from the model
    bool tailIntact = true;       // the rest of the local record after the text matches
    std::int64_t intoFreeblock = 0;  // cell start minus freeblock start
};

// Maps a layout area to a report bucket. Freeblocks are split by the sign of `intoFreeblock`: 0
// means at the start, positive means inside, negative means straddling.
Bucket BucketOf(const tb::Location& loc, std::int64_t intoFreeblock) {
    switch (loc.area) {
    case tb::Area::kFreePage: return Bucket::kFreePage;
    case tb::Area::kFreeTrunk: return Bucket::kFreeTrunk;
    case tb::Area::kFreeblock:
        return intoFreeblock == 0 ? Bucket::kFreeblockStart
                                  : intoFreeblock > 0 ? Bucket::kFreeblockInside : Bucket::kFreeblockStraddle;
    case tb::Area::kGap: return Bucket::kGap;
    case tb::Area::kFragment: return Bucket::kFragment;
    case tb::Area::kLiveCell: return Bucket::kLiveCell;
    case tb::Area::kPageHeader: return Bucket::kPageHeader;
    case tb::Area::kOtherPage: return Bucket::kOtherPage;
    }
    return Bucket::kOtherPage;
}

// Assumes the copy of the text at `textOffset` is in the cell the model describes, so the cell
// starts textAt bytes earlier. It then classifies that start and counts how much of the cell
// survived. Example: pageSize 4096, textOffset 8300, textAt 50 gives pageStart 8192 and cellStart
// 8250. With textOffset 8200 instead, 8200 < 8242, so the result is invalid.
Placement Place(const tb::FileLayout& layout, const CellModel& model, std::size_t textLength, std::uint64_t textOffset) {
    Placement p;
    const auto& bytes = layout.bytes();
    const std::uint64_t pageStart = textOffset / layout.pageSize() * layout.pageSize();
    if (textOffset < pageStart + model.textAt) return p;  // the cell would start on another page
    const std::uint64_t cellStart = textOffset - model.textAt;
    p.valid = true;
    // Locate by the cell start: that is where the carver has to recognise it.
    p.loc = layout.Locate(cellStart);
    if (p.loc.area == tb::Area::kFreeblock) {
        // Positive when the cell starts past the freeblock's own start, as happens when
        // neighbouring freeblocks merged.
        p.intoFreeblock = static_cast<std::int64_t>(p.loc.offset) - p.loc.freeblock.start;
    } else {
        // The cell start may sit in the header-overwritten bytes before a
        // freeblock that the text itself is in.
        const tb::Location textLoc = layout.Locate(textOffset);
        if (textLoc.area == tb::Area::kFreeblock) {
            p.loc = textLoc;
            // Reuses the text's freeblock location but points its offset at the cell start within
            // the page. The difference from the freeblock start is then negative, which makes it a
            // straddle.
            p.loc.offset = static_cast<std::uint16_t>(cellStart - pageStart);
            p.intoFreeblock = static_cast<std::int64_t>(cellStart - pageStart) - textLoc.freeblock.start;
        }
    }
    p.bucket = BucketOf(p.loc, p.intoFreeblock);
    // Walks back from the byte before the text. The first mismatch found from the end sets
    // `damaged`, which counts every leading byte up to and including it. Example: a freeblock
    // header that overwrote bytes 0 to 3, with byte 3 differing, gives damaged 4. A fully matching
    // prefix leaves 0.
    for (std::size_t i = model.textAt; i-- > 0;) {
        if (bytes[cellStart + i] != model.cell[i]) {
            p.damaged = i + 1;
            break;
        }
    }
    const std::size_t tailFrom = model.textAt + textLength;
    // The check stops at the end of the model cell or the end of the page, whichever comes first,
    // so it never reads into the next page.
    const std::size_t localEnd = std::min<std::size_t>(model.cell.size(), layout.pageSize() - (cellStart - pageStart));
    // For overflowing cells the loop is skipped and tailIntact stays true.
    for (std::size_t i = tailFrom; i < localEnd && !model.overflows; ++i) {
        if (bytes[cellStart + i] != model.cell[i]) {
            p.tailIntact = false;
            break;
        }
    }
    return p;
}

// Columns of the first cell a free page's header still lists, as the driver
// judges a free page: 0 when it lists none.
std::size_t FirstCellColumns(const std::vector<std::uint8_t>& bytes, std::uint32_t page, std::uint32_t pageSize) {
    // `page` is a zero-based index. Page 0 carries SQLite's 100-byte file header before its b-tree
    // header. Only a table-leaf page, type 13, with at least one listed cell gives a nonzero
    // result.
    const std::uint8_t* p = &bytes[std::size_t{page} * pageSize];
    const std::size_t h = page == 0 ? 100 : 0;
    if (p[h] != 13) return 0;
    const std::uint16_t count = static_cast<std::uint16_t>((p[h + 3] << 8) | p[h + 4]);
    if (count == 0) return 0;
    // With one cell, the header's content-area start (bytes 5 and 6) is that cell's offset.
    // Otherwise the first entry of the pointer array, which begins after the 8-byte leaf header,
    // is used.
    const std::uint16_t at = count == 1 ? static_cast<std::uint16_t>((p[h + 5] << 8) | p[h + 6])
                                        : static_cast<std::uint16_t>((p[h + 8] << 8) | p[h + 9]);
    if (at >= pageSize) return 0;
    std::span<const std::uint8_t> cell(p + at, pageSize - at);
    auto payload = tarvell::sqlite::ReadVarint(cell);
    auto rowid = tarvell::sqlite::ReadVarint(cell.subspan(payload.length));
    const std::size_t hs = payload.length + rowid.length;
    // The record header varint would begin past the page end, so there is nothing to count.
    if (hs >= cell.size()) return 0;
    auto hl = tarvell::sqlite::ReadVarint(cell.subspan(hs));
    std::size_t columns = 0;
    const std::size_t end = std::min<std::size_t>(cell.size(), hs + hl.value);
    // Each complete serial-type varint before the header ends counts as one column. The header end
    // is clamped to the page, and an incomplete varint stops the count.
    for (std::size_t pos = hs + hl.length; pos < end;) {
        auto t = tarvell::sqlite::ReadVarint(cell.subspan(pos, end - pos));
        if (!t.complete) break;
        pos += t.length;
        ++columns;
    }
    return columns;
}

// Tallies for one bucket. The varint-length arrays are indexed by byte length clamped to 3, so
// index 0 stays unused.
struct BucketStats {
    std::size_t count = 0;
    // Bins of `damaged` in the order 0, 1 to 3, exactly 4, 5 to 8, and 9 or more. Analyse computes
    // the index; for example, damaged 6 goes to index 3.
    std::array<std::size_t, 5> damaged{};  // 0, 1-3, 4, 5-8, 9+
    std::size_t headerByteIntact = 0;      // the header-length varint survived
    std::size_t tailIntact = 0;
    std::array<std::size_t, 4> payloadVarint{};
    std::array<std::size_t, 4> rowIdVarint{};
    // Freeblock starts: what the byte right after the 4-byte freeblock header is.
    std::size_t afterHeaderIsRowId = 0, afterHeaderIsHeaderLength = 0, afterHeaderIsSerialType = 0;
    // Free pages: what their header still says.
    std::size_t freeLeafType13 = 0, freeZeroCells = 0, freeFirstCell38 = 0, freeCellListed = 0;
    std::vector<std::string> examples;
};

// Everything main measures and Analyse derives, filled in that order and then printed or written
// as JSON. `missed` and `found` hold one BucketStats per Bucket.
struct Report {
    // speed and memory
    double fileMiB = 0, carveMs = 0, sqliteMs = 0, ratio = 0, carveMBs = 0, sqliteMBs = 0;
    double carveCpuMs = 0, sqliteCpuMs = 0;
    std::vector<double> carveRuns, sqliteRuns, carveCpu, sqliteCpu;
    std::size_t sqliteRows = 0;
    OnceResult onceFull, onceSmall;
    double smallMiB = 0;
    // rows
    std::size_t carvedRows = 0, carvedLive = 0, carvedDeleted = 0;
    std::size_t liveExpected = 0, liveFound = 0, liveWrong = 0;
    std::size_t deletedTotal = 0, deletedOverflow = 0, deletedPresent = 0, deletedAbsent = 0;
    std::size_t overflowPrefixPresent = 0, overflowRecovered = 0;
    std::size_t recovered = 0, recoveredWhilePresent = 0, recoveredNotPresent = 0, duplicates = 0;
    std::size_t fieldsAgree = 0;
    std::size_t staleLive = 0, unknown = 0, unknownTruncated = 0;
    std::size_t modelChecked = 0, modelMatched = 0;
    std::size_t freePageCells = 0, freePageLiveCopies = 0, freePagesAccepted = 0, freePagesTotal = 0;
    std::array<std::size_t, 3> byKindDeleted{}, byKindPresent{}, byKindRecovered{};
    std::array<BucketStats, static_cast<std::size_t>(Bucket::kCount)> missed{}, found{};
    std::vector<std::size_t> roles;
    std::size_t searchMs = 0;
    std::vector<std::string> liveMissedExamples, falsePositiveExamples;
    std::map<std::string, std::size_t> falsePositiveTexts;
};

// Compares the carver's output against the answer key in `plan`. The steps are: classify returned
// rows, check the cell model against live cells, survey free-list pages, search the file for each
// deleted text, then bucket every intact deleted text by where its best copy lies. Rows are
// matched to key entries by exact text only.
void Analyse(const tb::SmsPlan& plan, const std::string& path, const std::vector<tarvell::MessageRecord>& out,
             Report& rep) {
    tb::FileLayout layout;
    const std::string error = layout.Load(path);
    // On a load failure only an error is printed, and the row and bucket figures keep their zero
    // defaults.
    if (!error.empty()) {
        std::fprintf(stderr, "carve_bench: cannot map %s: %s\n", path.c_str(), error.c_str());
        return;
    }
    rep.roles = layout.RoleCounts();
    const auto& messages = plan.messages;
    const std::size_t n = messages.size();

    // Which user action deleted each row.
    std::vector<std::int8_t> kindOf(n, -1);
    // Rowids are taken as 1-based and mapped to index rowId - 1. Rows no event names keep -1.
    for (const auto& t : plan.transactions)
        for (const auto& e : t)
            for (std::int64_t id : e.rowIds) kindOf[static_cast<std::size_t>(id - 1)] = static_cast<std::int8_t>(e.kind);

    // Keys are views into plan.messages, which outlives the map. If two messages share a text,
    // emplace keeps the first index.
    std::unordered_map<std::string_view, std::uint32_t> byText;
    byText.reserve(n * 2);
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> byPrefix;  // first 8 text bytes, all messages
    for (std::uint32_t i = 0; i < n; ++i) {
        byText.emplace(messages[i].text, i);
        // Every message goes into this prefix index, live or deleted, so a cut-off false positive
        // can be matched against any real text.
        byPrefix[Load64(reinterpret_cast<const std::uint8_t*>(messages[i].text.data()))].push_back(i);
    }

    // What the carver returned.
    std::vector<std::uint32_t> hits(n, 0);
    std::vector<bool> liveSeen(n, false);
    for (const auto& r : out) {
        ++rep.carvedRows;
        auto it = byText.find(r.text);
        // A live result counts as seen only if its text belongs to a row the key says is still
        // live. Anything else is liveWrong.
        if (r.deleted == 0) {
            ++rep.carvedLive;
            if (it != byText.end() && !plan.deleted[it->second]) liveSeen[it->second] = true;
            else ++rep.liveWrong;
            continue;
        }
        ++rep.carvedDeleted;
        if (it == byText.end()) {
            ++rep.unknown;
            // False positives are grouped by their first 60 bytes for the top-six list printed by
            // main.
            ++rep.falsePositiveTexts[r.text.substr(0, 60)];
            // A cut-off copy of a real text counts apart from pure garbage.
            if (r.text.size() >= 8) {
                auto p = byPrefix.find(Load64(reinterpret_cast<const std::uint8_t*>(r.text.data())));
                // Counted as truncated only if some message with the same first 8 bytes begins
                // with the whole returned text.
                if (p != byPrefix.end() && std::any_of(p->second.begin(), p->second.end(), [&](std::uint32_t i) {
                        return messages[i].text.compare(0, r.text.size(), r.text) == 0;
                    }))
                    ++rep.unknownTruncated;
            }
            continue;
        }
        const std::uint32_t i = it->second;
        // Deleted by the carver, but the key has this row as live: an old copy of a row that still
        // exists.
        if (!plan.deleted[i]) {
            ++rep.staleLive;
            continue;
        }
        // Only the first recovery of a message has its handle, direction and date compared. Any
        // later return of the same text is a duplicate.
        if (hits[i]++ == 0) {
            const auto& m = messages[i];
            if (r.handleId == m.handleId && r.isFromMe == (m.fromMe ? 1 : 0) &&
                r.date == tarvell::ReferenceTimeText(m.date))
                ++rep.fieldsAgree;
        } else {
            ++rep.duplicates;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (plan.deleted[i]) continue;
        ++rep.liveExpected;
        if (liveSeen[i]) {
            ++rep.liveFound;
        } else if (rep.liveMissedExamples.size() < 5) {
            // Built only to describe up to five missed live rows. It uses a fixed 4096-byte usable
            // size, so its "overflows" note is approximate for other page sizes.
            const CellModel model = ModelOf(messages[i], 4096);
            rep.liveMissedExamples.push_back("rowid " + std::to_string(messages[i].rowId) + ", text " +
                                             std::to_string(messages[i].text.size()) + " B, record " +
                                             std::to_string(model.cell.size()) + " B" +
                                             (model.overflows ? ", overflows" : ""));
        }
    }

    // The model of each cell is checked against the live cells first: if the
    // rebuilt bytes did not match what SQLite wrote, every placement below
    // would be wrong.
    std::int32_t messageTree = -1;
    // If several trees are named message, the last one listed wins; -1 matches no page.
    for (std::size_t t = 0; t < layout.trees().size(); ++t)
        if (layout.trees()[t].name == "message") messageTree = static_cast<std::int32_t>(t);
    for (std::uint32_t p = 0; p < layout.pages().size(); ++p) {
        const auto& info = layout.pages()[p];
        if (info.role != tb::PageRole::kTableLeaf || info.tree != messageTree) continue;
        for (const auto& c : info.cells) {
            std::span<const std::uint8_t> cell(&layout.bytes()[std::size_t{p} * layout.pageSize() + c.start], c.length);
            auto payload = tarvell::sqlite::ReadVarint(cell);
            auto rowid = tarvell::sqlite::ReadVarint(cell.subspan(payload.length));
            // Rowid 0 or past the key cannot index messages, so those cells are skipped.
            if (rowid.value == 0 || rowid.value > n) continue;
            const CellModel model = ModelOf(messages[rowid.value - 1], layout.usableSize());
            // An overflowing stored cell ends with a 4-byte overflow page number that the model
            // lacks, so those bytes are left out of the comparison.
            const std::size_t cmp = std::min<std::size_t>(model.cell.size(), model.overflows ? c.length - 4u : c.length);
            ++rep.modelChecked;
            if (cmp <= cell.size() && std::equal(cell.begin(), cell.begin() + static_cast<std::ptrdiff_t>(cmp), model.cell.begin()))
                ++rep.modelMatched;
        }
    }

    // Cells the free pages' headers still list: what the driver's third step
    // hands out as deleted rows. A page freed by rebalancing still lists the
    // cells that were moved to its siblings, so many are copies of live rows.
    for (std::uint32_t p = 0; p < layout.pages().size(); ++p) {
        if (layout.pages()[p].role != tb::PageRole::kFreeLeaf) continue;
        ++rep.freePagesTotal;
        // Only pages whose first listed cell has 38 columns count, matching the driver's test;
        // their other cells are then counted without a column check.
        if (FirstCellColumns(layout.bytes(), p, layout.pageSize()) != 38) continue;
        ++rep.freePagesAccepted;
        const std::uint8_t* page = &layout.bytes()[std::size_t{p} * layout.pageSize()];
        const std::uint16_t count = static_cast<std::uint16_t>((page[3] << 8) | page[4]);
        // Walks the cell pointer array. The bound keeps each 2-byte pointer's end within the page.
        for (std::uint16_t c = 0; c < count && 10u + 2u * c <= layout.pageSize(); ++c) {
            const std::uint16_t at = static_cast<std::uint16_t>((page[8 + 2 * c] << 8) | page[9 + 2 * c]);
            if (at >= layout.pageSize()) continue;
            std::span<const std::uint8_t> cell(page + at, layout.pageSize() - at);
            auto payload = tarvell::sqlite::ReadVarint(cell);
            auto rowid = tarvell::sqlite::ReadVarint(cell.subspan(payload.length));
            ++rep.freePageCells;
            // The rowid must fall inside the key and name a row the key still has as live.
            if (rowid.value >= 1 && rowid.value <= n && !plan.deleted[rowid.value - 1]) ++rep.freePageLiveCopies;
        }
    }

    // Where each deleted text still is: one pass over the file, looking up
    // the first eight bytes of every position in a hash of the deleted texts'
    // first eight bytes (a bit filter in front keeps the lookups rare).
    const auto t0 = Clock::now();
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> wanted;
    // 2^24 one-bit slots packed into 64-bit words. A clear bit means no deleted text starts with
    // these 8 bytes, so the hash lookup can be skipped.
    std::vector<std::uint64_t> filter((1u << 24) / 64, 0);
    // Multiplicative hash keeping the top 24 bits of the 64-bit product, so the slot always
    // indexes one of the filter's 2^24 bits.
    auto slot = [](std::uint64_t k) { return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ULL) >> 40); };
    std::vector<CellModel> models(n);
    std::vector<std::size_t> patternLength(n, 0);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!plan.deleted[i]) continue;
        models[i] = ModelOf(messages[i], layout.usableSize());
        // An overflowing text is never contiguous; its first bytes stand for it.
        patternLength[i] = models[i].overflows ? std::min<std::size_t>(messages[i].text.size(), 256)
                                               : messages[i].text.size();
        const std::uint64_t k = Load64(reinterpret_cast<const std::uint8_t*>(messages[i].text.data()));
        wanted[k].push_back(i);
        filter[slot(k) / 64] |= std::uint64_t{1} << (slot(k) % 64);
    }
    std::vector<std::vector<std::uint64_t>> where(n);
    const auto& bytes = layout.bytes();
    // Every byte offset is tried, so a text can be found at any alignment. The 8-byte window stops
    // 7 bytes before the end of the file.
    for (std::size_t off = 0; off + 8 <= bytes.size(); ++off) {
        const std::uint64_t k = Load64(&bytes[off]);
        const std::size_t s = slot(k);
        if (!(filter[s / 64] >> (s % 64) & 1)) continue;
        auto it = wanted.find(k);
        if (it == wanted.end()) continue;
        for (std::uint32_t i : it->second) {
            // Texts sharing a prefix share a bucket, so each is confirmed by a full compare over
            // its own pattern length. A bounds check keeps the compare inside the file.
            if (off + patternLength[i] <= bytes.size() &&
                std::memcmp(&bytes[off], messages[i].text.data(), patternLength[i]) == 0)
                where[i].push_back(off);
        }
    }
    rep.searchMs = static_cast<std::size_t>(Seconds(t0, Clock::now()) * 1000);

    // Every deleted row lands in exactly one group: overflowing, text absent, or text present.
    // Only the present ones are placed into buckets.
    for (std::uint32_t i = 0; i < n; ++i) {
        if (!plan.deleted[i]) continue;
        // Rows with no known deleting event are counted with kind 0, the first of main's three
        // kinds.
        const auto kind = static_cast<std::size_t>(kindOf[i] < 0 ? 0 : kindOf[i]);
        ++rep.deletedTotal;
        ++rep.byKindDeleted[kind];
        const bool recovered = hits[i] > 0;
        if (recovered) ++rep.recovered;
        // Overflowing texts skip placement, since the model cannot predict where their bytes
        // continue.
        if (models[i].overflows) {
            ++rep.deletedOverflow;
            if (!where[i].empty()) ++rep.overflowPrefixPresent;
            if (recovered) ++rep.overflowRecovered;
            continue;
        }
        if (where[i].empty()) {
            ++rep.deletedAbsent;
            if (recovered) ++rep.recoveredNotPresent;
            continue;
        }
        ++rep.deletedPresent;
        ++rep.byKindPresent[kind];
        if (recovered) {
            ++rep.recoveredWhilePresent;
            ++rep.byKindRecovered[kind];
        }
        // The copy with the most intact cell speaks for the message.
        Placement best;
        for (std::uint64_t off : where[i]) {
            Placement p = Place(layout, models[i], messages[i].text.size(), off);
            // Offsets are scanned in file order, so on equal damage the earliest valid copy is
            // kept.
            if (p.valid && (!best.valid || p.damaged < best.damaged)) best = p;
        }
        // A message whose copies all fail Place is still counted, under the kOtherPage bucket, but
        // adds nothing else.
        auto& stats = (recovered ? rep.found : rep.missed)[static_cast<std::size_t>(best.valid ? best.bucket : Bucket::kOtherPage)];
        ++stats.count;
        if (!best.valid) continue;
        const CellModel& m = models[i];
        const std::size_t d = best.damaged;
        ++stats.damaged[d == 0 ? 0 : d <= 3 ? 1 : d == 4 ? 2 : d <= 8 ? 3 : 4];
        // The header-length varint sits right after the two leading varints. It is intact when
        // damage stops at or before their end; for example, 1 + 2 varint bytes with damaged 3.
        if (d <= m.payloadVarint + m.rowIdVarint) ++stats.headerByteIntact;
        if (best.tailIntact) ++stats.tailIntact;
        ++stats.payloadVarint[std::min<std::size_t>(m.payloadVarint, 3)];
        ++stats.rowIdVarint[std::min<std::size_t>(m.rowIdVarint, 3)];
        if (best.bucket == Bucket::kFreeblockStart) {
            // A freeblock header takes the cell's first 4 bytes. If the two varints span more than
            // 4 bytes, byte 4 is still in the rowid varint. If they span exactly 4, byte 4 is the
            // header-length byte. If fewer, byte 4 lies beyond it.
            if (m.payloadVarint + m.rowIdVarint > 4) ++stats.afterHeaderIsRowId;
            else if (m.payloadVarint + m.rowIdVarint == 4) ++stats.afterHeaderIsHeaderLength;
            else ++stats.afterHeaderIsSerialType;
        }
        if (best.bucket == Bucket::kFreePage) {
            const std::uint8_t* page = &bytes[std::size_t{best.loc.page} * layout.pageSize()];
            // 13 is SQLite's table-leaf page type, so the freed page still carries its old b-tree
            // header.
            if (page[0] == 13) ++stats.freeLeafType13;
            const std::uint16_t count = static_cast<std::uint16_t>((page[3] << 8) | page[4]);
            if (count == 0) ++stats.freeZeroCells;
            if (FirstCellColumns(bytes, best.loc.page, layout.pageSize()) == 38) ++stats.freeFirstCell38;
            // Looks for a pointer in the page's old cell array that equals this cell's offset,
            // meaning the header still lists this deleted cell.
            for (std::uint16_t c = 0; c < count && 8u + 2u * c + 2u <= layout.pageSize(); ++c) {
                const std::uint16_t at = static_cast<std::uint16_t>((page[8 + 2 * c] << 8) | page[9 + 2 * c]);
                if (at == best.loc.offset) {
                    ++stats.freeCellListed;
                    break;
                }
            }
        }
        if (stats.examples.size() < 3) {
            // Rebuilt as an absolute file offset from the zero-based page and the in-page offset.
            const std::uint64_t cellStart = std::uint64_t{best.loc.page} * layout.pageSize() + best.loc.offset;
            // Shows the varints plus 6 bytes after them, capped at 12, enough to see the freeblock
            // header and what follows.
            const std::size_t show = std::min<std::size_t>(m.payloadVarint + m.rowIdVarint + 6, 12);
            std::ostringstream s;
            // Page numbers are printed 1-based, the way SQLite numbers pages, while loc.page is
            // zero-based.
            s << "rowid " << messages[i].rowId << " page " << best.loc.page + 1 << " +" << best.loc.offset;
            if (best.loc.area == tb::Area::kFreeblock)
                s << " (freeblock +" << best.loc.freeblock.start << " size " << best.loc.freeblock.length << ")";
            s << ": file " << tb::Hex(&bytes[cellStart], show) << " | model " << tb::Hex(m.cell.data(), show)
              << " (payload varint " << m.payloadVarint << " B, rowid varint " << m.rowIdVarint << " B, header "
              << m.headerLength << " B, damaged " << d << " B)";
            stats.examples.push_back(s.str());
        }
    }
}

// Prints one row per nonempty bucket. With `detail`, it adds the freeblock-start and free-page
// breakdowns and up to three example cells for each bucket.
void PrintBuckets(const char* title, const std::array<BucketStats, static_cast<std::size_t>(Bucket::kCount)>& buckets,
                  bool detail) {
    std::printf("\n%s\n", title);
    std::printf("  %-38s %7s | damaged lead bytes: %5s %5s %5s %5s %5s | hdr-len ok  tail ok | payload vi 1/2/3   rowid vi 1/2/3\n",
                "where the best copy is", "count", "0", "1-3", "4", "5-8", "9+");
    for (std::size_t b = 0; b < buckets.size(); ++b) {
        const auto& s = buckets[b];
        if (s.count == 0) continue;
        // Varint length columns print indexes 1 to 3 only, because a varint is never 0 bytes long.
        std::printf("  %-38s %7zu |                     %5zu %5zu %5zu %5zu %5zu | %9zu %8zu | %5zu/%zu/%zu %9zu/%zu/%zu\n",
                    BucketName(static_cast<Bucket>(b)), s.count, s.damaged[0], s.damaged[1], s.damaged[2], s.damaged[3],
                    s.damaged[4], s.headerByteIntact, s.tailIntact, s.payloadVarint[1], s.payloadVarint[2],
                    s.payloadVarint[3], s.rowIdVarint[1], s.rowIdVarint[2], s.rowIdVarint[3]);
        if (!detail) continue;
        if (static_cast<Bucket>(b) == Bucket::kFreeblockStart)
            std::printf("      byte after the 4-byte freeblock header is: rowid varint %zu, header-length byte %zu, a serial type %zu\n",
                        s.afterHeaderIsRowId, s.afterHeaderIsHeaderLength, s.afterHeaderIsSerialType);
        if (static_cast<Bucket>(b) == Bucket::kFreePage)
            std::printf("      free page still typed 13: %zu; header lists 0 cells: %zu; its first listed cell has 38 columns: %zu; this cell still listed: %zu\n",
                        s.freeLeafType13, s.freeZeroCells, s.freeFirstCell38, s.freeCellListed);
        for (const auto& e : s.examples) std::printf("      e.g. %s\n", e.c_str());
    }
}

// Writes the headline figures as one flat JSON object, every value as a number. The `last` flag
// drops the trailing comma after the final key.
std::string Json(const Report& r, const tb::SmsPlan& plan, std::uint64_t fileBytes) {
    std::ostringstream s;
    // Precision 12 keeps byte counts up to 12 digits exact instead of rounding to the stream's
    // default 6 significant digits.
    auto kv = [&s](const char* k, double v, bool last = false) {
        s << "  \"" << k << "\": " << v << (last ? "\n" : ",\n");
    };
    s.precision(12);
    s << "{\n  \"data\": \"" << plan.Describe() << "\",\n";
    kv("file_bytes", static_cast<double>(fileBytes));
    kv("carve_ms_median", r.carveMs);
    kv("sqlite_ms_median", r.sqliteMs);
    kv("ratio_carve_over_sqlite", r.ratio);
    kv("carve_cpu_ms_median", r.carveCpuMs);
    kv("sqlite_cpu_ms_median", r.sqliteCpuMs);
    kv("ratio_cpu", r.carveCpuMs / r.sqliteCpuMs);
    kv("carve_mb_per_s", r.carveMBs);
    kv("sqlite_mb_per_s", r.sqliteMBs);
    kv("peak_rss_kib", static_cast<double>(r.onceFull.hwmEnd));
    kv("start_rss_kib", static_cast<double>(r.onceFull.hwmStart));
    kv("output_kib", static_cast<double>(r.onceFull.outputKiB));
    kv("small_file_bytes", r.smallMiB * 1048576.0);
    kv("small_peak_rss_kib", static_cast<double>(r.onceSmall.hwmEnd));
    kv("small_output_kib", static_cast<double>(r.onceSmall.outputKiB));
    kv("live_expected", static_cast<double>(r.liveExpected));
    kv("live_found", static_cast<double>(r.liveFound));
    kv("deleted_total", static_cast<double>(r.deletedTotal));
    kv("deleted_overflowing", static_cast<double>(r.deletedOverflow));
    kv("deleted_text_present", static_cast<double>(r.deletedPresent));
    kv("deleted_text_absent", static_cast<double>(r.deletedAbsent));
    kv("recovered_of_present", static_cast<double>(r.recoveredWhilePresent));
    // Recall is 0 when no deleted text was present, rather than dividing by zero.
    kv("recall_of_present", r.deletedPresent ? static_cast<double>(r.recoveredWhilePresent) / static_cast<double>(r.deletedPresent) : 0);
    kv("recovered_total", static_cast<double>(r.recovered));
    kv("recovered_fields_agree", static_cast<double>(r.fieldsAgree));
    kv("duplicates", static_cast<double>(r.duplicates));
    kv("stale_live_copies", static_cast<double>(r.staleLive));
    kv("false_positives", static_cast<double>(r.unknown));
    kv("false_positives_truncated_copies", static_cast<double>(r.unknownTruncated), true);
    s << "}\n";
    return s.str();
}

}  // namespace

// Makes or reuses the two databases, then times carve and SQLite in alternation. It measures peak
// memory through child processes, analyses the last carve's rows against the key, and prints the
// report, optionally also writing JSON.
int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Returns the next argument and advances past it, or an empty string if the flag is last
        // on the command line.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--dir") opt.dir = next();
        else if (a == "--reps") opt.reps = std::max(1, std::atoi(next().c_str()));
        else if (a == "--json") opt.json = next();
        else if (a == "--once") opt.once = next();
        else {
            std::fprintf(stderr, "usage: carve_bench [--dir DIR] [--reps N] [--json FILE] [--once CARVE_ONCE]\n");
            return 2;
        }
    }
    if (opt.once.empty()) {
        std::error_code ec;
        // On Linux this link names the running executable. If reading it fails, `self` is empty
        // and the path becomes just "carve_once".
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        opt.once = (self.parent_path() / "carve_once").string();
    }

    Report rep;
    const tb::SmsPlan plan = tb::PlanSms(tb::SmsParams{});
    const std::string path = opt.dir + "/sms_200k.db";
    tb::SmsParams smallParams;
    smallParams.messages = 50'000;
    smallParams.deletions = 12'500;
    smallParams.handles = 500;
    const tb::SmsPlan smallPlan = tb::PlanSms(smallParams);
    const std::string smallPath = opt.dir + "/sms_50k.db";
    // The full-size plan uses default SmsParams; the small one has a quarter of the messages and
    // deletions. Each file is rebuilt only when EnsureSmsDatabase reports that it generated it.
    for (const auto& [p, file] : {std::pair{&plan, path}, std::pair{&smallPlan, smallPath}}) {
        const auto t0 = Clock::now();
        if (tb::EnsureSmsDatabase(*p, file))
            std::printf("generated %s in %.1f s\n", file.c_str(), Seconds(t0, Clock::now()));
        else
            std::printf("using cached %s\n", file.c_str());
    }
    std::printf("deletions: %zu single rows, %zu rows in %zu short runs (2-12), %zu rows in %zu long runs (30-300); "
                "%zu events in %zu transactions\n",
                plan.singles, plan.shortRunRows, plan.shortRuns, plan.longRunRows, plan.longRuns, plan.events,
                plan.transactions.size());
    const std::uint64_t fileBytes = std::filesystem::file_size(path);
    rep.fileMiB = static_cast<double>(fileBytes) / 1048576.0;
    rep.smallMiB = static_cast<double>(std::filesystem::file_size(smallPath)) / 1048576.0;

    // Only the large file is warmed, since only it is timed here.
    Warm(path);
    std::vector<tarvell::MessageRecord> kept;
    std::uint64_t checksum = 0;
    // Carve and SQLite alternate within each repetition, so both see the same cache state and
    // machine load. Only the last repetition's carve output is kept for Analyse.
    for (int r = 0; r < opt.reps; ++r) {
        {
            std::vector<tarvell::MessageRecord> out;
            const double c0 = CpuMs();
            const auto t0 = Clock::now();
            tarvell::CSqliteFile file;
            std::int32_t rc = file.Open(path);
            if (rc == 0) rc = tarvell::CarveMessages(file, out);
            const auto t1 = Clock::now();
            // CPU time is recorded before rc is checked, so a failing run still adds one entry
            // before the program exits.
            rep.carveCpu.push_back(CpuMs() - c0);
            if (rc != 0) {
                std::fprintf(stderr, "carve_bench: CarveMessages returned %d\n", rc);
                return 1;
            }
            rep.carveRuns.push_back(Seconds(t0, t1) * 1000);
            if (r + 1 == opt.reps) kept = std::move(out);
        }
        const double c0 = CpuMs();
        const auto t0 = Clock::now();
        checksum += SqliteReadAll(path, rep.sqliteRows);
        rep.sqliteRuns.push_back(Seconds(t0, Clock::now()) * 1000);
        rep.sqliteCpu.push_back(CpuMs() - c0);
    }
    // Medians damp one-off slow repetitions. With the default 5 reps, it is the third-fastest.
    rep.carveMs = tb::Median(rep.carveRuns);
    rep.sqliteMs = tb::Median(rep.sqliteRuns);
    rep.ratio = rep.carveMs / rep.sqliteMs;
    rep.carveCpuMs = tb::Median(rep.carveCpu);
    rep.sqliteCpuMs = tb::Median(rep.sqliteCpu);
    // Decimal megabytes per second; for example, a 100,000,000-byte file carved in 500 ms gives
    // 200 MB/s.
    rep.carveMBs = static_cast<double>(fileBytes) / 1e6 / (rep.carveMs / 1000);
    rep.sqliteMBs = static_cast<double>(fileBytes) / 1e6 / (rep.sqliteMs / 1000);

    // Peak memory is taken from fresh processes on both sizes, to show whether it stays flat as
    // the file grows.
    rep.onceFull = RunOnce(opt.once, path);
    rep.onceSmall = RunOnce(opt.once, smallPath);
    if (!rep.onceFull.ok || !rep.onceSmall.ok) std::fprintf(stderr, "carve_bench: %s did not report\n", opt.once.c_str());

    // Analyse uses the rows from the final timed repetition.
    Analyse(plan, path, kept, rep);

    std::printf("\nruns (ms)  carve:");
    for (double v : rep.carveRuns) std::printf(" %.1f", v);
    std::printf("   sqlite:");
    for (double v : rep.sqliteRuns) std::printf(" %.1f", v);
    std::printf("\nCPU (ms)   carve:");
    for (double v : rep.carveCpu) std::printf(" %.1f", v);
    std::printf("   sqlite:");
    for (double v : rep.sqliteCpu) std::printf(" %.1f", v);
    std::printf("   (checksum %" PRIu64 ", %zu rows)\n", checksum, rep.sqliteRows);
    std::printf("pages by role:");
    for (std::size_t i = 0; i < rep.roles.size(); ++i)
        if (rep.roles[i]) std::printf("  %s %zu", tb::RoleName(static_cast<tb::PageRole>(i)), rep.roles[i]);
    std::printf("\nrecord model check: %zu of %zu live message cells byte-identical to the rebuilt cell\n",
                rep.modelMatched, rep.modelChecked);
    std::printf("free-list leaf pages: %zu, accepted by the driver (first listed cell has 38 columns): %zu; "
                "cells they list: %zu, of which copies of live rows: %zu\n",
                rep.freePagesTotal, rep.freePagesAccepted, rep.freePageCells, rep.freePageLiveCopies);
    std::printf("byte search for %zu deleted texts over the file: %zu ms\n", rep.deletedTotal, rep.searchMs);

    PrintBuckets("deleted messages with intact text NOT recovered, by where their best copy is:", rep.missed, true);
    PrintBuckets("deleted messages with intact text recovered, by where their best copy is:", rep.found, false);

    const char* kinds[3] = {"single", "short run", "long run"};
    std::printf("\nrecall by how the row was deleted (of texts still present):\n");
    for (std::size_t k = 0; k < 3; ++k)
        std::printf("  %-10s deleted %6zu  present %6zu  recovered %6zu  (%.1f%%)\n", kinds[k], rep.byKindDeleted[k],
                    rep.byKindPresent[k], rep.byKindRecovered[k],
                    rep.byKindPresent[k] ? 100.0 * static_cast<double>(rep.byKindRecovered[k]) / static_cast<double>(rep.byKindPresent[k]) : 0);

    for (const auto& e : rep.liveMissedExamples) std::printf("live row not returned: %s\n", e.c_str());
    {
        std::vector<std::pair<std::size_t, std::string>> fp;
        for (const auto& [text, count] : rep.falsePositiveTexts) fp.emplace_back(count, text);
        // Sorts by count descending, with ties ordered by text descending, before printing the top
        // six.
        std::sort(fp.rbegin(), fp.rend());
        for (std::size_t i = 0; i < fp.size() && i < 6; ++i)
            std::printf("false positive x%zu: \"%s\"\n", fp[i].first, fp[i].second.c_str());
    }
    // Recall counts only deleted texts whose bytes are still intact in the file. Overwritten and
    // overflowing texts are excluded from both its numerator and denominator.
    const double recall = rep.deletedPresent ? 100.0 * static_cast<double>(rep.recoveredWhilePresent) / static_cast<double>(rep.deletedPresent) : 0;
    std::printf("\n== carve benchmark: message table of a %.1f MiB sms.db (medians of %d)\n", rep.fileMiB, opt.reps);
    std::printf("  %-44s %12.1f ms\n", "CarveMessages (live + deleted)", rep.carveMs);
    std::printf("  %-44s %12.1f ms\n", "SQLite SELECT * FROM message, all columns", rep.sqliteMs);
    std::printf("  %-44s %12.2fx\n", "ratio carve / SQLite", rep.ratio);
    std::printf("  %-44s %8.1f / %.1f ms = %.2fx\n", "CPU time carve / SQLite", rep.carveCpuMs, rep.sqliteCpuMs,
                rep.carveCpuMs / rep.sqliteCpuMs);
    std::printf("  %-44s %12.1f MB/s   (goal >= 100)%s\n", "carve throughput (file size / time)", rep.carveMBs,
                rep.carveMBs < 100 ? "  BELOW GOAL" : "");
    std::printf("  %-44s %12.1f MB/s\n", "SQLite throughput", rep.sqliteMBs);
    std::printf("  %-44s %12.1f MiB   (process start %.1f MiB, records held %.1f MiB)\n",
                "peak RSS, carve in a fresh process", static_cast<double>(rep.onceFull.hwmEnd) / 1024,
                static_cast<double>(rep.onceFull.hwmStart) / 1024, static_cast<double>(rep.onceFull.outputKiB) / 1024);
    std::printf("  %-44s %12.1f MiB   (records held %.1f MiB) on a %.1f MiB file\n", "peak RSS, quarter-size database",
                static_cast<double>(rep.onceSmall.hwmEnd) / 1024, static_cast<double>(rep.onceSmall.outputKiB) / 1024,
                rep.smallMiB);
    // Subtracting the size of the returned records leaves what the carve itself held at its peak.
    std::printf("  %-44s %12.1f MiB   (goal: flat, well under 100 MiB)\n", "peak RSS less the records returned",
                static_cast<double>(rep.onceFull.hwmEnd - rep.onceFull.outputKiB) / 1024);
    std::printf("  %-44s %7zu / %zu%s\n", "live rows found", rep.liveFound, rep.liveExpected,
                rep.liveWrong ? "  (plus rows not in the key!)" : "");
    std::printf("  %-44s %7zu  (overflowing %zu, text overwritten %zu)\n", "deleted messages", rep.deletedTotal,
                rep.deletedOverflow, rep.deletedAbsent);
    std::printf("  %-44s %7zu / %zu = %.1f%%\n", "recall: recovered of intact deleted texts", rep.recoveredWhilePresent,
                rep.deletedPresent, recall);
    std::printf("  %-44s %7zu of %zu  (first 256 bytes still present: %zu)\n", "overflowing deleted texts recovered",
                rep.overflowRecovered, rep.deletedOverflow, rep.overflowPrefixPresent);
    std::printf("  %-44s %7zu of %zu\n", "recovered with handle, date and direction right", rep.fieldsAgree, rep.recovered);
    std::printf("  %-44s %7zu\n", "duplicate recoveries (same message again)", rep.duplicates);
    std::printf("  %-44s %7zu\n", "stale copies of live rows (deleted==1)", rep.staleLive);
    std::printf("  %-44s %7zu  (of which cut-off copies of real texts: %zu)\n", "false positives (text matches no message)",
                rep.unknown, rep.unknownTruncated);

    if (!opt.json.empty()) {
        // The file is opened, written and closed in this one statement. No error is reported if it
        // cannot be opened.
        std::ofstream(opt.json) << Json(rep, plan, fileBytes);
    }
    return 0;
}
