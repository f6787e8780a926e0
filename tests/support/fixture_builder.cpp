/*
 * Writes synthetic backup fixtures. Manifest records are encoded big-endian into Manifest.mbdb
 * bytes, and device fields become Info.plist text or binary. BackupBuilder stores each file's
 * bytes under its hashed name as it is added, but keeps the records in memory until Write emits
 * the four metadata files. FixtureDatabase wraps one SQLite connection, runs schema files and
 * binds typed values into INSERT statements built from column names; positional tables map numbers
 * to c-prefixed names. SolidPng and HeaderOnlyMp4 assemble minimal PNG and MP4 files by hand, and
 * the failures these functions check are thrown as std::runtime_error.
 */
#include "fixture_builder.h"

#include <plist/plist.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "backup/sha1_name.h"

#ifndef TARVELL_SCHEMA_DIR
#error "TARVELL_SCHEMA_DIR must name tests/data/schemas"
#endif

namespace tarvell::fixtures {
namespace {

// Writes the low `bytes` bytes of value, most significant first, and silently drops higher bits;
// 0x1234 with bytes 2 gives 0x12, 0x34.
void AppendBE(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Truncates any existing file, and checks the stream again after writing so a short write also
// throws.
void WriteFile(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("fixture: cannot create " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("fixture: cannot write " + path);
}

// Reads the whole file through rdbuf, so embedded zero bytes survive.
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("fixture: cannot open " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Only &, < and > are replaced, which is enough because values only ever land in element text,
// never in attributes.
std::string XmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// The keys of Info.plist in the order iTunes writes them (sorted), each with
// its value element. Keys whose value is empty are left out.
std::vector<std::pair<std::string, std::string>> InfoEntries(const DeviceInfo& info) {
    // std::map orders keys by byte value, so "iTunes Version" (lowercase 'i') sorts after every
    // capitalised key and comes out last.
    std::map<std::string, std::string> values{
        {"Build Version", info.buildVersion},
        {"Device Name", info.deviceName},
        {"Display Name", info.displayName},
        {"GUID", "6B3F2C1A9D8E4F5A0B1C2D3E4F5A6B7C"},
        {"ICCID", info.iccid},
        {"IMEI", info.imei},
        {"Phone Number", info.phoneNumber},
        {"Product Type", info.productType},
        {"Product Version", info.productVersion},
        {"Target Identifier", info.uniqueIdentifier},
        {"Target Type", "Device"},
        {"Unique Identifier", info.uniqueIdentifier},
        {"iTunes Version", "12.6.5.3"},
    };
    // Serial Number joins the map only when asked for; like any other key, it is dropped below if
    // its value is empty.
    if (info.withSerialNumber) values["Serial Number"] = info.serialNumber;
    std::vector<std::pair<std::string, std::string>> out;
    for (auto& [k, v] : values)
        if (!v.empty()) out.emplace_back(k, v);
    return out;
}

}  // namespace

// Strings of 0xFFFF bytes or more are rejected, because 0xFFFF is the length that marks an empty
// string; "Library" is written as 00 07 and then its seven bytes.
void AppendMbdbString(std::vector<std::uint8_t>& out, std::string_view text) {
    if (text.empty()) {
        AppendBE(out, 0xFFFF, 2);
        return;
    }
    if (text.size() >= 0xFFFF) throw std::runtime_error("fixture: manifest string too long");
    AppendBE(out, text.size(), 2);
    out.insert(out.end(), text.begin(), text.end());
}

// Field order and widths are fixed: five strings, then mode, inode, ids, the three times and size,
// all big-endian, then the one-byte protection class and the property pairs.
void AppendMbdbRecord(std::vector<std::uint8_t>& out, const MbdbRecord& r) {
    AppendMbdbString(out, r.domain);
    AppendMbdbString(out, r.path);
    AppendMbdbString(out, r.linkTarget);
    AppendMbdbString(out, r.dataHash);
    AppendMbdbString(out, r.encryptionKey);
    AppendBE(out, r.mode, 2);
    AppendBE(out, r.inode, 8);
    AppendBE(out, r.userId, 4);
    AppendBE(out, r.groupId, 4);
    AppendBE(out, r.modifiedTime, 4);
    AppendBE(out, r.accessedTime, 4);
    AppendBE(out, r.createdTime, 4);
    AppendBE(out, r.size, 8);
    out.push_back(r.protectionClass);
    // The property count is stored in a single byte, so more than 255 pairs cannot be encoded.
    if (r.properties.size() > 255) throw std::runtime_error("fixture: too many properties");
    out.push_back(static_cast<std::uint8_t>(r.properties.size()));
    for (const auto& [name, value] : r.properties) {
        AppendMbdbString(out, name);
        AppendMbdbString(out, value);
    }
}

// Six header bytes precede the records, so an empty record list still yields a six-byte manifest.
std::vector<std::uint8_t> EncodeMbdb(const std::vector<MbdbRecord>& records) {
    std::vector<std::uint8_t> out{'m', 'b', 'd', 'b', 5, 0};
    for (const auto& r : records) AppendMbdbRecord(out, r);
    return out;
}

// Keys and values come from InfoEntries; the backup date is spliced in afterwards because
// InfoEntries carries no date.
std::string InfoPlistXml(const DeviceInfo& info) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n";
    for (const auto& [key, value] : InfoEntries(info)) {
        xml += "\t<key>" + key + "</key>\n";
        if (key == "Last Backup Date")
            xml += "\t<date>" + value + "</date>\n";
        else
            xml += "\t<string>" + XmlEscape(value) + "</string>\n";
    }
    // The date sorts between "IMEI" and "Phone Number"; insert it in place.
    std::string dateKey = "\t<key>Last Backup Date</key>\n\t<date>" + info.lastBackupDate + "</date>\n";
    // Looks for the first key that sorts after the date. If Phone Number is absent, it tries
    // Product Type, and failing that it appends before the closing tags, which are added only
    // after the insert.
    std::size_t at = xml.find("\t<key>Phone Number</key>");
    if (at == std::string::npos) at = xml.find("\t<key>Product Type</key>");
    if (!info.lastBackupDate.empty()) xml.insert(at == std::string::npos ? xml.size() : at, dateKey);
    xml += "</dict>\n</plist>\n";
    return xml;
}

// Each entry becomes a plist string; only the date is a date node.
std::vector<std::uint8_t> InfoPlistBinary(const DeviceInfo& info) {
    plist_t dict = plist_new_dict();
    for (const auto& [key, value] : InfoEntries(info)) plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    // The stored date is a fixed value passed to plist_new_date; lastBackupDate only decides
    // whether the key appears at all.
    if (!info.lastBackupDate.empty())
        plist_dict_set_item(dict, "Last Backup Date", plist_new_date(420000000, 0));
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(dict, &bin, &len);
    plist_free(dict);
    if (!bin) throw std::runtime_error("fixture: libplist could not write a binary plist");
    std::vector<std::uint8_t> out(bin, bin + len);
    std::free(bin);  // libplist 2.2 allocates with malloc
    return out;
}

// Derives the device identifier from the folder name; for "out/abc/" the filename is empty, so the
// parent's name, "abc", is used.
BackupBuilder::BackupBuilder(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    info_.uniqueIdentifier = std::filesystem::path(folder_).filename().string();
    if (info_.uniqueIdentifier.empty())
        info_.uniqueIdentifier = std::filesystem::path(folder_).parent_path().filename().string();
}

std::string BackupBuilder::AddFile(const std::string& domain, const std::string& path,
                                   std::string_view bytes, std::uint16_t mode) {
    // The stored name is Sha1Name of "domain-path", for example of
    // "HomeDomain-Library/SMS/sms.db", matching the flat layout the manifest describes.
    std::string name = Sha1Name(domain + "-" + path);
    WriteFile(folder_ + "/" + name, bytes);
    MbdbRecord r;
    r.domain = domain;
    r.path = path;
    r.mode = mode;
    r.size = bytes.size();
    // Inodes count from 1000 in insertion order, so the first added record gets 1000 and the
    // second 1001; records from AddRecord keep their own inode but still advance the count.
    r.inode = records_.size() + 1000;
    records_.push_back(std::move(r));
    return name;
}

std::string BackupBuilder::AddFileFrom(const std::string& domain, const std::string& path,
                                       const std::string& sourcePath) {
    return AddFile(domain, path, ReadFile(sourcePath));
}

void BackupBuilder::AddDirectory(const std::string& domain, const std::string& path) {
    MbdbRecord r;
    r.domain = domain;
    r.path = path;
    r.mode = kModeDirectory;
    r.inode = records_.size() + 1000;
    records_.push_back(std::move(r));
}

// The record is listed unchanged; no bytes are stored and no inode is assigned.
void BackupBuilder::AddRecord(MbdbRecord record) { records_.push_back(std::move(record)); }

// Only Info.plist and Manifest.mbdb depend on builder state; Manifest.plist and Status.plist have
// constant content. Calling Write again rewrites all four files.
void BackupBuilder::Write() const {
    WriteFile(folder_ + "/Info.plist", InfoPlistXml(info_));
    auto mbdb = EncodeMbdb(records_);
    WriteFile(folder_ + "/Manifest.mbdb",
              std::string_view(reinterpret_cast<const char*>(mbdb.data()), mbdb.size()));
    WriteFile(folder_ + "/Manifest.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "\t<key>IsEncrypted</key>\n\t<false/>\n"
              "\t<key>Version</key>\n\t<string>9.1</string>\n"
              "\t<key>WasPasscodeSet</key>\n\t<false/>\n"
              "</dict>\n</plist>\n");
    WriteFile(folder_ + "/Status.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n<dict>\n"
              "\t<key>BackupState</key>\n\t<string>new</string>\n"
              "\t<key>IsFullBackup</key>\n\t<false/>\n"
              "\t<key>SnapshotState</key>\n\t<string>finished</string>\n"
              "\t<key>Version</key>\n\t<string>2.4</string>\n"
              "</dict>\n</plist>\n");
}

// With kReplace, any old file is deleted first; a failed remove, for example because no file
// exists, is ignored.
FixtureDatabase::FixtureDatabase(const std::string& path, Mode mode) {
    if (mode == kReplace) std::remove(path.c_str());
    // sqlite3_open can hand back a handle even when it fails, so that handle is closed before
    // throwing, and a null handle means the allocation itself failed.
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
        std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("fixture: cannot create database " + path + ": " + msg);
    }
    // Fixtures need no crash safety; without syncs they build many times faster.
    Exec("PRAGMA synchronous=OFF");
    // Keeps the rollback journal in memory, so no journal file is left beside the database while
    // it is built.
    Exec("PRAGMA journal_mode=MEMORY");
}

FixtureDatabase::~FixtureDatabase() { Close(); }

// Nulling db_ makes Close safe to call twice, including the call from the destructor.
void FixtureDatabase::Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
}

// sqlite3_exec runs every statement in the string, which lets one call apply a whole schema file;
// the error text quotes at most 200 characters of the SQL.
void FixtureDatabase::Exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : "unknown error";
        sqlite3_free(err);
        throw std::runtime_error("fixture: SQL failed: " + msg + " in: " + sql.substr(0, 200));
    }
}

void FixtureDatabase::ApplySchema(const std::string& schemaName) {
    // Any name containing '/' is taken as a path as-is; "sms_ios6.sql" is looked up under the
    // schema directory.
    std::string path = schemaName.find('/') == std::string::npos ? SchemaPath(schemaName) : schemaName;
    Exec(ReadFile(path));
}

// Table and column names are double-quoted, and values are bound to the ? marks in row order,
// starting at index 1.
std::int64_t FixtureDatabase::Insert(const std::string& table, const SqlRow& row) {
    std::string sql = "INSERT INTO \"" + table + "\" (";
    std::string marks;
    for (std::size_t i = 0; i < row.size(); ++i) {
        sql += (i ? ", \"" : "\"") + row[i].first + "\"";
        marks += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        throw std::runtime_error("fixture: cannot prepare " + sql + ": " + sqlite3_errmsg(db_));
    for (std::size_t i = 0; i < row.size(); ++i) {
        int at = static_cast<int>(i + 1);
        const SqlValue& v = row[i].second;
        if (std::holds_alternative<std::nullptr_t>(v)) {
            sqlite3_bind_null(stmt, at);
        } else if (auto* n = std::get_if<std::int64_t>(&v)) {
            sqlite3_bind_int64(stmt, at, *n);
        } else if (auto* d = std::get_if<double>(&v)) {
            sqlite3_bind_double(stmt, at, *d);
        } else if (auto* s = std::get_if<std::string>(&v)) {
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the row may be destroyed once the
            // call returns.
            sqlite3_bind_text(stmt, at, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        } else {
            const auto& b = std::get<Blob>(v);
            sqlite3_bind_blob(stmt, at, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
        }
    }
    int rc = sqlite3_step(stmt);
    // The statement is finalized before the result is checked, so it is released on failure too.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) throw std::runtime_error("fixture: insert failed: " + std::string(sqlite3_errmsg(db_)));
    return sqlite3_last_insert_rowid(db_);
}

namespace {

// Bitwise CRC-32 with the reflected polynomial used by PNG: the mask 0u - (crc & 1) is all ones
// when the low bit is set, and the polynomial is XORed in only then.
std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char ch : bytes) {
        crc ^= static_cast<unsigned char>(ch);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBE32(std::string& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The length field counts only the data, while the CRC covers the four type bytes plus the data.
void PngChunk(std::string& png, const char* type, std::string_view data) {
    PutBE32(png, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + std::string(data);
    png += body;
    PutBE32(png, Crc32(body));
}

}  // namespace

// Each row is one filter byte followed by 3 bytes per pixel, so a 32x24 image has 24 * (1 + 96) =
// 2328 raw bytes.
std::string SolidPng(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green,
                     std::uint8_t blue) {
    std::string raw;  // filter byte 0, then RGB per pixel, per row
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (std::uint32_t x = 0; x < width; ++x) {
            raw.push_back(static_cast<char>(red));
            raw.push_back(static_cast<char>(green));
            raw.push_back(static_cast<char>(blue));
        }
    }
    // zlib stream of stored blocks (at most 65,535 bytes each) and Adler-32.
    std::string z = "\x78\x01";
    // The `at == 0` test guarantees one block even when raw is empty, such as for a zero width;
    // 120200 raw bytes would split into blocks of 65535 and 54665.
    for (std::size_t at = 0; at < raw.size() || at == 0;) {
        std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
        bool last = at + n >= raw.size();
        // The first byte holds the final-block flag with block type 0 (stored), and it is followed
        // by LEN and its ones' complement NLEN, both little-endian.
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<char>(n & 0xFF));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xFF));
        z.push_back(static_cast<char>((~n >> 8) & 0xFF));
        z.append(raw, at, n);
        at += n;
        if (last) break;
    }
    // Adler-32 of the uncompressed bytes, appended big-endian as the zlib trailer.
    std::uint32_t a = 1, b = 0;
    for (char ch : raw) {
        a = (a + static_cast<unsigned char>(ch)) % 65521;
        b = (b + a) % 65521;
    }
    PutBE32(z, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    PutBE32(ihdr, width);
    PutBE32(ihdr, height);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", z);
    PngChunk(png, "IEND", "");
    return png;
}

// Each box is a 32-bit big-endian size that includes its own 8-byte header, followed by the
// four-letter type.
std::string HeaderOnlyMp4(std::uint32_t durationMs, std::size_t sizeBytes) {
    auto box = [](const char* type, std::string_view body) {
        std::string out;
        PutBE32(out, static_cast<std::uint32_t>(8 + body.size()));
        out.append(type, 4);
        out += body;
        return out;
    };
    std::string ftyp = "isom";
    PutBE32(ftyp, 0x200);  // minor version
    ftyp += "isomiso2mp41";  // compatible brands

    std::string mvhd(4, '\0');  // version 0, no flags
    PutBE32(mvhd, 0);          // created, 1904-based seconds
    PutBE32(mvhd, 0);          // modified
    PutBE32(mvhd, 1000);       // time scale: milliseconds
    PutBE32(mvhd, durationMs);
    PutBE32(mvhd, 0x00010000);  // rate 1.0
    mvhd += std::string("\x01\x00", 2);  // volume 1.0
    mvhd += std::string(10, '\0');       // reserved
    const std::uint32_t matrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};  // identity
    for (std::uint32_t m : matrix) PutBE32(mvhd, m);
    mvhd += std::string(24, '\0');  // pre-defined
    PutBE32(mvhd, 1);               // next track id

    // The ftyp box takes 28 bytes and the moov with its 100-byte mvhd body takes 116, for 144 in
    // total.
    std::string out = box("ftyp", ftyp) + box("moov", box("mvhd", mvhd));
    std::size_t want = std::max<std::size_t>(sizeBytes, 256);
    // Because want is at least 256, the free box always fits and pads the file to exactly want
    // bytes; for 600, its body is 600 - 144 - 8 = 448 bytes.
    if (out.size() + 8 <= want) out += box("free", std::string(want - out.size() - 8, '\0'));
    return out;
}

// Only c0 is typed; as an INTEGER PRIMARY KEY it aliases the row id, so Insert's returned row id
// equals c0.
void FixtureDatabase::CreatePositionalTable(const std::string& table, int columns) {
    std::string sql = "CREATE TABLE \"" + table + "\" (c0 INTEGER PRIMARY KEY";
    for (int i = 1; i < columns; ++i) sql += ", c" + std::to_string(i);
    Exec(sql + ")");
}

// Position 11 becomes column "c11", and pairs keep the order given.
std::int64_t FixtureDatabase::InsertAt(const std::string& table, const std::vector<std::pair<int, SqlValue>>& values) {
    SqlRow row;
    for (const auto& [position, value] : values) {
        std::string column = "c";
        column += std::to_string(position);
        row.emplace_back(std::move(column), value);
    }
    return Insert(table, row);
}

// The directory is fixed at build time by TARVELL_SCHEMA_DIR; the name is appended unchecked.
std::string SchemaPath(const std::string& name) { return std::string(TARVELL_SCHEMA_DIR) + "/" + name; }

}  // namespace tarvell::fixtures
