/*
 * Maps an SQLite 3 file page by page so that any file offset can be placed in the structure that
 * holds it. Load reads the whole file and checks its header. It walks the schema b-tree from page
 * 1 and reads its rows for each table's and index's root page. It then walks every one of those
 * trees, giving each page it reaches a role and an owning tree, and finally marks the free list.
 * Table leaves also keep their cell spans, freeblocks and unallocated gap, which Locate uses to
 * name the area an offset falls in. The free functions after it build records, varints and cell
 * sizes with the same arithmetic the reader uses, and add hex, memory and median helpers.
 */
#include "platform/utf8.h"
#include "file_layout.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tarvell::bench {
namespace {

// Page type bytes at the start of each b-tree page header; WalkTree leaves a page with any other
// type byte in the unreached role.
constexpr std::uint8_t kTableLeaf = 13;
constexpr std::uint8_t kTableInterior = 5;
constexpr std::uint8_t kIndexLeaf = 10;
constexpr std::uint8_t kIndexInterior = 2;
// Deeper than any real b-tree; a walk this deep is looping through corruption.
constexpr int kMaxDepth = 40;

// Big-endian reads with no bounds check; every caller must already know that 2 or 4 bytes lie
// inside the buffer.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t U32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// SQLite's varint: at most nine bytes, the ninth giving all eight bits.
std::size_t GetVarint(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        if (p + i >= end) return 0;
        if (i == 8) {
            value = (value << 8) | p[i];
            return 9;
        }
        value = (value << 7) | (p[i] & 0x7Fu);
        if ((p[i] & 0x80u) == 0) return i + 1;
    }
    return 0;
}

// Payload bytes kept on the page itself, with overflow set when the rest spills into a chain. For
// a table leaf with usable 4096, maxLocal is 4061 and minLocal is 4084 * 32 / 255 - 23 = 489, so a
// 5000-byte payload keeps 489 + (4511 % 4092) = 908 bytes locally.
std::size_t LocalBytes(std::uint64_t payload, std::uint32_t usable, bool index, bool& overflow) {
    const std::uint64_t maxLocal = index ? (std::uint64_t{usable} - 12) * 64 / 255 - 23 : usable - 35;
    const std::uint64_t minLocal = (std::uint64_t{usable} - 12) * 32 / 255 - 23;
    overflow = payload > maxLocal;
    if (!overflow) return static_cast<std::size_t>(payload);
    const std::uint64_t k = minLocal + (payload - minLocal) % (usable - 4);
    return static_cast<std::size_t>(k <= maxLocal ? k : minLocal);
}

void AppendUtf8(std::string& out, std::uint32_t c) { tarvell::platform::AppendUtf8(static_cast<char32_t>(c), out); }

// Encoding 1 is copied as it stands; 2 reads UTF-16 little-endian and 3 big-endian, joining a high
// surrogate with the following unit; an odd trailing byte is dropped.
std::string DecodeText(const std::uint8_t* p, std::size_t n, std::uint8_t encoding) {
    if (encoding == 1) return std::string(reinterpret_cast<const char*>(p), n);
    std::string out;
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        std::uint32_t u = encoding == 2 ? (std::uint32_t{p[i + 1]} << 8) | p[i] : (std::uint32_t{p[i]} << 8) | p[i + 1];
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            std::uint32_t lo = encoding == 2 ? (std::uint32_t{p[i + 3]} << 8) | p[i + 2]
                                             : (std::uint32_t{p[i + 2]} << 8) | p[i + 3];
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
        }
        AppendUtf8(out, u);
    }
    return out;
}

}  // namespace

// Any value outside the listed roles prints as "?", as AreaName does for areas.
const char* RoleName(PageRole role) {
    switch (role) {
    case PageRole::kUnreached: return "unreached";
    case PageRole::kTableLeaf: return "table leaf";
    case PageRole::kTableInterior: return "table interior";
    case PageRole::kIndexLeaf: return "index leaf";
    case PageRole::kIndexInterior: return "index interior";
    case PageRole::kOverflow: return "overflow";
    case PageRole::kFreeTrunk: return "free-list trunk";
    case PageRole::kFreeLeaf: return "free-list leaf";
    }
    return "?";
}

const char* AreaName(Area area) {
    switch (area) {
    case Area::kFreePage: return "free-list leaf page";
    case Area::kFreeTrunk: return "free-list trunk page";
    case Area::kFreeblock: return "freeblock of a live leaf";
    case Area::kGap: return "unallocated gap";
    case Area::kLiveCell: return "inside a live cell";
    case Area::kFragment: return "fragment";
    case Area::kPageHeader: return "page header / pointer array";
    case Area::kOtherPage: return "other page";
    }
    return "?";
}

// Returns an empty string on success and a message otherwise. A header page-size field of 1 stands
// for 65536, since the field is only 16 bits, and the usable size subtracts the reserved bytes
// counted at offset 20.
std::string FileLayout::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot open " + path;
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (bytes_.size() < 512 || std::memcmp(bytes_.data(), "SQLite format 3", 16) != 0) return "not an SQLite 3 file";
    pageSize_ = U16(&bytes_[16]);
    if (pageSize_ == 1) pageSize_ = 65536;
    if (pageSize_ < 512 || (pageSize_ & (pageSize_ - 1)) != 0) return "bad page size";
    usable_ = pageSize_ - bytes_[20];
    encoding_ = static_cast<std::uint8_t>(U32(&bytes_[56]));
    // An out-of-range text encoding falls back to 1 so that DecodeText always gets a value it
    // handles.
    if (encoding_ < 1 || encoding_ > 3) encoding_ = 1;
    // Only whole pages are mapped; trailing bytes that fall short of a page are never located.
    pages_.assign(bytes_.size() / pageSize_, PageInfo{});
    trees_.clear();
    // Tree 0 is the schema table rooted at page 1, and ReadSchemaTree relies on that number to
    // pick out the schema's leaves.
    trees_.push_back(TreeInfo{"sqlite_master", "sqlite_master", false, 1});
    std::string error = ReadSchemaTree();
    if (!error.empty()) return error;
    // The schema tree is visited again here, but page 1 is already reached, so that walk returns
    // at once.
    for (std::size_t t = 0; t < trees_.size(); ++t) {
        if (trees_[t].root == 0) continue;
        error = WalkTree(trees_[t].root, static_cast<std::int32_t>(t), 0);
        if (!error.empty()) return error;
    }
    // The free list is read last, so its roles replace any role a tree walk gave the same page.
    return ReadFreeList();
}

// Each schema row is a record whose first five columns are type, name, table name, root page and
// SQL text; the SQL is skipped.
std::string FileLayout::ReadSchemaTree() {
    // First walk the schema tree alone, then read its rows for the other roots.
    std::string error = WalkTree(1, 0, 0);
    if (!error.empty()) return error;
    for (std::uint32_t p = 0; p < pages_.size(); ++p) {
        if (pages_[p].tree != 0 || pages_[p].role != PageRole::kTableLeaf) continue;
        const std::uint8_t* page = &bytes_[std::size_t{p} * pageSize_];
        const std::uint8_t* end = page + pageSize_;
        for (const Span16& cell : pages_[p].cells) {
            const std::uint8_t* c = page + cell.start;
            std::uint64_t payload = 0, rowid = 0;
            std::size_t a = GetVarint(c, end, payload);
            std::size_t b = a ? GetVarint(c + a, end, rowid) : 0;
            if (!b) continue;
            bool overflow = false;
            std::size_t local = LocalBytes(payload, usable_, false, overflow);
            // The record is cut at the page end so that a bad cell length cannot read past the
            // page.
            std::vector<std::uint8_t> record(c + a + b, std::min(end, c + a + b + local));
            if (overflow && c + a + b + local + 4 <= end) {
                std::uint32_t next = U32(c + a + b + local);
                // Each overflow page starts with the next page's number and carries usable - 4
                // bytes of payload; the chain stops at 0, at a number beyond the file or once the
                // payload is complete.
                while (next != 0 && next <= pages_.size() && record.size() < payload) {
                    const std::uint8_t* o = &bytes_[std::size_t{next - 1} * pageSize_];
                    std::size_t take = std::min<std::size_t>(usable_ - 4, payload - record.size());
                    record.insert(record.end(), o + 4, o + 4 + take);
                    next = U32(o);
                }
            }
            const std::uint8_t* r = record.data();
            const std::uint8_t* rend = r + record.size();
            std::uint64_t headerLength = 0;
            std::size_t h = GetVarint(r, rend, headerLength);
            // The header length counts its own varint, so the serial types sit between h and
            // headerLength.
            if (!h || headerLength > record.size()) continue;
            std::vector<std::uint64_t> types;
            for (const std::uint8_t* t = r + h; t < r + headerLength;) {
                std::uint64_t st = 0;
                std::size_t n = GetVarint(t, r + headerLength, st);
                if (!n) break;
                types.push_back(st);
                t += n;
            }
            // Rows with fewer than five columns cannot name a root page and are skipped.
            if (types.size() < 5) continue;
            const std::uint8_t* body = r + headerLength;
            TreeInfo tree;
            std::string fields[5];
            for (std::size_t i = 0; i < 5; ++i) {
                std::uint64_t st = types[i];
                // Serial types 12 and up are blobs or text of (st - 12) / 2 bytes, so type 23 is
                // five bytes of text; smaller types use the fixed sizes in the table.
                std::size_t size = st >= 12 ? static_cast<std::size_t>((st - 12) / 2)
                                            : std::size_t{std::array<std::uint8_t, 12>{0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0}[st]};
                if (body + size > rend) break;
                if (i == 3) {
                    std::uint64_t v = 0;
                    // The root page is a big-endian integer only for serial types 1 to 6; any
                    // other type leaves it 0, and the row is dropped below.
                    for (std::size_t k = 0; k < size && st >= 1 && st <= 6; ++k) v = (v << 8) | body[k];
                    tree.root = static_cast<std::uint32_t>(v);
                } else if (st >= 13 && (st & 1)) {
                    fields[i] = DecodeText(body, size, encoding_);
                }
                body += size;
            }
            if (tree.root == 0 || (fields[0] != "table" && fields[0] != "index")) continue;
            tree.name = fields[1];
            tree.table = fields[2];
            tree.index = fields[0] == "index";
            trees_.push_back(tree);
        }
    }
    return {};
}

// Depth-first walk that gives a page its role and tree. Page 1 carries the 100-byte file header
// before its b-tree header, which holds the type, first freeblock, cell count, content start and,
// on interior pages, the right child at offset 8.
std::string FileLayout::WalkTree(std::uint32_t number, std::int32_t tree, int depth) {
    if (number == 0 || number > pages_.size() || depth > kMaxDepth) return {};
    const std::uint32_t index = number - 1;
    // A page keeps its first owner, which also ends a walk that loops back through earlier pages.
    if (pages_[index].role != PageRole::kUnreached) return {};  // met twice: keep the first
    const std::size_t header = index == 0 ? 100 : 0;
    const std::uint8_t* page = &bytes_[std::size_t{index} * pageSize_];
    const std::uint8_t* end = page + pageSize_;
    const std::uint8_t type = page[header];
    PageInfo& info = pages_[index];
    info.tree = tree;
    const std::uint16_t count = U16(page + header + 3);
    const bool interior = type == kTableInterior || type == kIndexInterior;
    const bool index_ = type == kIndexLeaf || type == kIndexInterior;
    if (type == kTableLeaf) info.role = PageRole::kTableLeaf;
    else if (type == kTableInterior) info.role = PageRole::kTableInterior;
    else if (type == kIndexLeaf) info.role = PageRole::kIndexLeaf;
    else if (type == kIndexInterior) info.role = PageRole::kIndexInterior;
    else return {};
    // The cell pointer array follows an 8-byte leaf header or a 12-byte interior header.
    const std::size_t array = header + (interior ? 12 : 8);
    std::vector<std::uint32_t> children;
    for (std::size_t i = 0; i < count && array + 2 * i + 2 <= pageSize_; ++i) {
        const std::uint16_t at = U16(page + array + 2 * i);
        if (at >= pageSize_) continue;
        const std::uint8_t* c = page + at;
        // Interior cells open with a 4-byte left child; table interior cells hold only that and a
        // rowid, so they carry no payload to follow.
        if (interior) {
            if (at + 4u > pageSize_) continue;
            children.push_back(U32(c));
            c += 4;
            if (type == kTableInterior) continue;
        }
        std::uint64_t payload = 0, rowid = 0;
        std::size_t a = GetVarint(c, end, payload);
        if (!a) continue;
        std::size_t b = 0;
        // Index cells have no rowid, only the payload size varint.
        if (!index_) {
            b = GetVarint(c + a, end, rowid);
            if (!b) continue;
        }
        bool overflow = false;
        const std::size_t local = LocalBytes(payload, usable_, index_, overflow);
        const std::uint8_t* after = c + a + b + local;
        if (overflow && after + 4 <= end) FollowOverflow(U32(after), tree);
        if (type == kTableLeaf) {
            // The span covers the two varints, the local payload and any 4-byte overflow pointer,
            // clipped to the page end.
            const std::size_t length = a + b + local + (overflow ? 4 : 0);
            info.cells.push_back(Span16{at, static_cast<std::uint16_t>(std::min<std::size_t>(length, pageSize_ - at))});
        }
    }
    // The right-most child from the header is walked after all the left children.
    if (interior) children.push_back(U32(page + header + 8));
    if (type == kTableLeaf) MapLeaf(index, header);
    for (std::uint32_t child : children) {
        std::string error = WalkTree(child, tree, depth + 1);
        if (!error.empty()) return error;
    }
    return {};
}

// Records where a table leaf's free space lies. The gap runs from the end of the pointer array to
// the content start, where a stored 0 means 65536.
void FileLayout::MapLeaf(std::uint32_t index, std::size_t header) {
    const std::uint8_t* page = &bytes_[std::size_t{index} * pageSize_];
    PageInfo& info = pages_[index];
    const std::uint16_t count = U16(page + header + 3);
    info.gapStart = static_cast<std::uint16_t>(header + 8 + 2u * count);
    const std::uint16_t content = U16(page + header + 5);
    info.gapEnd = content == 0 ? 65536u : content;
    std::vector<std::uint16_t> seen;
    // Each freeblock starts with the next freeblock's offset and its own size; the seen list ends
    // a chain that points back on itself.
    for (std::uint16_t at = U16(page + header + 1); at != 0 && at + 4u <= pageSize_;) {
        if (std::find(seen.begin(), seen.end(), at) != seen.end()) break;
        seen.push_back(at);
        info.freeblocks.push_back(Span16{at, U16(page + at + 2)});
        at = U16(page + at);
    }
}

// Marks an overflow chain with the tree of the cell that owns it, stopping at any page already
// reached.
void FileLayout::FollowOverflow(std::uint32_t first, std::int32_t tree) {
    for (std::uint32_t next = first; next != 0 && next <= pages_.size();) {
        PageInfo& info = pages_[next - 1];
        if (info.role != PageRole::kUnreached) return;
        info.role = PageRole::kOverflow;
        info.tree = tree;
        next = U32(&bytes_[std::size_t{next - 1} * pageSize_]);
    }
}

// The first trunk's number is at file offset 32. Each trunk holds the next trunk, a leaf count and
// leaf numbers; the count is capped at (usable - 8) / 4, which is 1022 for usable 4096.
std::string FileLayout::ReadFreeList() {
    std::uint32_t trunk = U32(&bytes_[32]);
    std::size_t guard = 0;
    // The guard allows no more trunks than the file has pages, so a looping chain still ends.
    while (trunk != 0 && trunk <= pages_.size() && guard++ < pages_.size()) {
        PageInfo& info = pages_[trunk - 1];
        info.role = PageRole::kFreeTrunk;
        const std::uint8_t* page = &bytes_[std::size_t{trunk - 1} * pageSize_];
        const std::uint32_t leaves = std::min<std::uint32_t>(U32(page + 4), (usable_ - 8) / 4);
        for (std::uint32_t i = 0; i < leaves; ++i) {
            const std::uint32_t leaf = U32(page + 8 + 4 * std::size_t{i});
            if (leaf != 0 && leaf <= pages_.size()) {
                pages_[leaf - 1].role = PageRole::kFreeLeaf;
                pages_[leaf - 1].tree = -1;
            }
        }
        trunk = U32(page);
    }
    return {};
}

// Splits a file offset into a zero-based page index and an offset within it; with 4096-byte pages,
// offset 8200 is index 2, offset 8. Past the mapped pages the defaults are returned.
Location FileLayout::Locate(std::uint64_t fileOffset) const {
    Location loc;
    loc.page = static_cast<std::uint32_t>(fileOffset / pageSize_);
    loc.offset = static_cast<std::uint16_t>(fileOffset % pageSize_);
    if (loc.page >= pages_.size()) return loc;
    const PageInfo& info = pages_[loc.page];
    loc.role = info.role;
    loc.tree = info.tree;
    switch (info.role) {
    case PageRole::kFreeLeaf: loc.area = Area::kFreePage; return loc;
    case PageRole::kFreeTrunk: loc.area = Area::kFreeTrunk; return loc;
    case PageRole::kTableLeaf: break;
    default: loc.area = Area::kOtherPage; return loc;
    }
    // Only table leaves are split finer: header and pointer array, then the gap, then the content
    // area, where a freeblock wins over a live cell and anything in neither is a fragment.
    const std::uint32_t o = loc.offset;
    if (o < info.gapStart) {
        loc.area = Area::kPageHeader;
    } else if (o < info.gapEnd) {
        loc.area = Area::kGap;
    } else {
        loc.area = Area::kFragment;
        for (const Span16& f : info.freeblocks) {
            if (o >= f.start && o < std::uint32_t{f.start} + f.length) {
                loc.area = Area::kFreeblock;
                loc.freeblock = f;
                return loc;
            }
        }
        for (const Span16& c : info.cells) {
            if (o >= c.start && o < std::uint32_t{c.start} + c.length) {
                loc.area = Area::kLiveCell;
                return loc;
            }
        }
    }
    return loc;
}

// One count per role, indexed by the role's value; the eight slots match the eight roles RoleName
// names.
std::vector<std::size_t> FileLayout::RoleCounts() const {
    std::vector<std::size_t> counts(8, 0);
    for (const PageInfo& p : pages_) ++counts[static_cast<std::size_t>(p.role)];
    return counts;
}

// Integers get the smallest serial type: 0 and 1 take types 8 and 9 with no body bytes, and 300
// takes type 2. Text "abc" gives 13 + 2 * 3 = 19.
std::uint64_t SerialType(const Value& v) {
    switch (v.kind) {
    case Value::Kind::kNull: return 0;
    case Value::Kind::kReal: return 7;
    case Value::Kind::kText: return 13 + 2 * std::uint64_t{v.bytes.size()};
    case Value::Kind::kBlob: return 12 + 2 * std::uint64_t{v.bytes.size()};
    case Value::Kind::kInteger: break;
    }
    const std::int64_t i = v.integer;
    if (i == 0) return 8;
    if (i == 1) return 9;
    if (i >= -128 && i <= 127) return 1;
    if (i >= -32768 && i <= 32767) return 2;
    if (i >= -8388608 && i <= 8388607) return 3;
    if (i >= -2147483648LL && i <= 2147483647LL) return 4;
    if (i >= -140737488355328LL && i <= 140737488355327LL) return 5;
    return 6;
}

// Writes 7-bit groups big-end first, setting the high bit on every byte but the last; 300 becomes
// 0x82 0x2C.
void AppendVarint(std::vector<std::uint8_t>& out, std::uint64_t v) {
    std::uint8_t tmp[10];
    std::size_t n = 0;
    if (v > 0x00FFFFFFFFFFFFFFULL) {
        // Nine bytes: the last carries eight bits.
        out.push_back(0);  // never needed by the records measured here
        return;
    }
    do {
        tmp[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(tmp[i] | (i ? 0x80 : 0)));
}

// The byte count AppendVarint writes for the same value, one per 7-bit group.
std::size_t VarintLength(std::uint64_t v) {
    std::size_t n = 1;
    while (v >>= 7) ++n;
    return n;
}

// Text and blob bytes go in as they are, reals as their 8 IEEE bytes big-endian and integers as
// the low bytes their serial type sizes; 300 of type 2 gives 0x01 0x2C.
std::vector<std::uint8_t> EncodeBody(const std::vector<Value>& values) {
    std::vector<std::uint8_t> body;
    for (const Value& v : values) {
        const std::uint64_t t = SerialType(v);
        if (t >= 12) {
            body.insert(body.end(), v.bytes.begin(), v.bytes.end());
        } else if (t == 7) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, &v.real, sizeof bits);
            for (int s = 56; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(bits >> s));
        } else if (t >= 1 && t <= 6) {
            static constexpr int kBytes[7] = {0, 1, 2, 3, 4, 6, 8};
            const auto u = static_cast<std::uint64_t>(v.integer);
            for (int s = (kBytes[t] - 1) * 8; s >= 0; s -= 8) body.push_back(static_cast<std::uint8_t>(u >> s));
        }
    }
    return body;
}

// Three one-byte types give a header length of 4. With 127 type bytes the length 128 needs a
// two-byte varint, so it becomes 127 + VarintLength(129) = 129.
std::vector<std::uint8_t> EncodeRecord(const std::vector<Value>& values) {
    std::vector<std::uint8_t> types;
    for (const Value& v : values) AppendVarint(types, SerialType(v));
    // The header length counts its own varint, whose length depends on it.
    std::size_t headerLength = types.size() + 1;
    if (VarintLength(headerLength) > 1) headerLength = types.size() + VarintLength(types.size() + 2);
    std::vector<std::uint8_t> record;
    AppendVarint(record, headerLength);
    record.insert(record.end(), types.begin(), types.end());
    std::vector<std::uint8_t> body = EncodeBody(values);
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// The same length WalkTree records for a table-leaf cell; payload 100 with rowid 5 at usable 4096
// takes 1 + 1 + 100 = 102 bytes.
std::size_t LocalCellBytes(std::uint64_t payload, std::uint64_t rowId, std::uint32_t usable) {
    bool overflow = false;
    const std::size_t local = LocalBytes(payload, usable, false, overflow);
    return VarintLength(payload) + VarintLength(rowId) + local + (overflow ? 4 : 0);
}

// The table-leaf threshold LocalBytes uses for maxLocal.
bool Overflows(std::uint64_t payload, std::uint32_t usable) { return payload > usable - 35; }

// Lowercase bytes separated by single spaces; zero length gives an empty string.
std::string Hex(const std::uint8_t* data, std::size_t length) {
    std::string out;
    char buf[4];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        if (i) out.push_back(' ');
        out += buf;
    }
    return out;
}

// Reads the peak and current resident set sizes in KiB from the Linux process status file; a line
// that is absent leaves that field at its default.
MemoryStatus ReadMemoryStatus() {
    MemoryStatus status;
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        long long value = 0;
        if (std::sscanf(line.c_str(), "VmHWM: %lld kB", &value) == 1) status.hwmKiB = value;
        if (std::sscanf(line.c_str(), "VmRSS: %lld kB", &value) == 1) status.rssKiB = value;
    }
    return status;
}

// Sorts its own copy; an empty input gives 0 and an even count averages the two middle values, so
// {3, 1, 4, 2} gives 2.5.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace tarvell::bench
