// Builds small synthetic iTunes backups and SQLite databases for tests, the
// fuzz seeds and the sample backup that ships with the program. Everything it
// writes is made up here; no real person's data goes into a fixture.
//
// Test code: failures throw std::runtime_error so a broken fixture stops the
// test loudly instead of producing a half-built backup.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;

namespace tarvell::fixtures {

// ---- Manifest.mbdb -------------------------------------------------------

inline constexpr std::uint16_t kModeFile = 0x81A4;       // -rw-r--r--
inline constexpr std::uint16_t kModeDirectory = 0x41ED;  // drwxr-xr-x
inline constexpr std::uint16_t kModeSymlink = 0xA1ED;

struct MbdbRecord {
    std::string domain;
    std::string path;
    std::string linkTarget;
    std::string dataHash;       // 20 bytes of SHA-1 for files in real manifests
    std::string encryptionKey;  // 4-byte class + 40-byte wrapped key in encrypted backups
    std::uint16_t mode = kModeFile;
    std::uint64_t inode = 0;
    std::uint32_t userId = 501;
    std::uint32_t groupId = 501;
    std::uint32_t modifiedTime = 1398951910;  // 2014-05-01 13:45:10 UTC
    std::uint32_t accessedTime = 1398951910;
    std::uint32_t createdTime = 1398951910;
    std::uint64_t size = 0;
    std::uint8_t protectionClass = 4;
    std::vector<std::pair<std::string, std::string>> properties;
};

// Appends one manifest string: 16-bit big-endian length and the bytes; an
// empty string is written as 0xFFFF with no bytes, as iTunes writes it.
void AppendMbdbString(std::vector<std::uint8_t>& out, std::string_view text);
// Appends one record in manifest layout.
void AppendMbdbRecord(std::vector<std::uint8_t>& out, const MbdbRecord& record);
// A whole manifest: "mbdb", version 5.0, then the records.
std::vector<std::uint8_t> EncodeMbdb(const std::vector<MbdbRecord>& records);

// ---- Info.plist -----------------------------------------------------------

struct DeviceInfo {
    std::string displayName = "Sample iPhone";
    std::string deviceName = "Sample iPhone";
    std::string lastBackupDate = "2014-05-01T13:45:10Z";  // UTC, as iTunes stores it
    std::string phoneNumber = "+1 (555) 010-0199";
    std::string serialNumber = "F2LSAMPLE0001";
    std::string productType = "iPhone6,1";
    std::string productVersion = "7.1.1";
    std::string buildVersion = "11D201";
    std::string uniqueIdentifier;  // 40 hex; empty = the backup folder's name
    std::string imei = "013977000000001";
    std::string iccid = "89014100000000000001";
    bool withSerialNumber = true;
};

// Info.plist as iTunes writes it: XML, tab-indented keys in sorted order,
// each value on the line after its key.
std::string InfoPlistXml(const DeviceInfo& info);
// The same property list in binary form (libplist).
std::vector<std::uint8_t> InfoPlistBinary(const DeviceInfo& info);

// ---- Backups --------------------------------------------------------------

// Makes a backup folder of the iOS 4-9 kind: files stored flat under the
// SHA-1 of their domain-path, listed in Manifest.mbdb, with Info.plist,
// Manifest.plist and Status.plist beside them.
class BackupBuilder {
public:
    explicit BackupBuilder(std::string folder);  // creates the folder

    const std::string& folder() const { return folder_; }
    DeviceInfo& info() { return info_; }

    // Stores `bytes` under the hashed name of domain-path and lists it.
    // Returns the hashed name.
    std::string AddFile(const std::string& domain, const std::string& path,
                        std::string_view bytes, std::uint16_t mode = kModeFile);
    // Stores a copy of the file at `sourcePath`.
    std::string AddFileFrom(const std::string& domain, const std::string& path,
                            const std::string& sourcePath);
    // Lists a directory (no file is stored).
    void AddDirectory(const std::string& domain, const std::string& path);
    // Lists a record as given; nothing is stored.
    void AddRecord(MbdbRecord record);

    // Writes Info.plist, Manifest.mbdb, Manifest.plist and Status.plist.
    void Write() const;

private:
    std::string folder_;
    DeviceInfo info_;
    std::vector<MbdbRecord> records_;
};

// ---- SQLite databases -----------------------------------------------------

using Blob = std::vector<std::uint8_t>;
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;
using SqlRow = std::vector<std::pair<std::string, SqlValue>>;

// A fresh SQLite database (an existing file is replaced) made from the real
// schemas in tests/data/schemas, with rows inserted by column name.
class FixtureDatabase {
public:
    enum Mode { kReplace, kKeep };
    // kReplace starts a new database; kKeep opens an existing one to change it.
    explicit FixtureDatabase(const std::string& path, Mode mode = kReplace);
    ~FixtureDatabase();
    FixtureDatabase(const FixtureDatabase&) = delete;
    FixtureDatabase& operator=(const FixtureDatabase&) = delete;

    void Exec(const std::string& sql);
    // Runs every statement of a schema file (a name in tests/data/schemas or a path).
    void ApplySchema(const std::string& schemaName);
    // INSERT INTO table (columns...) VALUES (...); returns the new row id.
    std::int64_t Insert(const std::string& table, const SqlRow& row);
    // A table for layouts no public schema shows: `columns` columns named
    // c0..cN-1, c0 the INTEGER PRIMARY KEY (stored as NULL, as a row-id alias
    // is). Say in the test which layout the positions follow.
    void CreatePositionalTable(const std::string& table, int columns);
    // Inserts by column position into such a table; returns the row id.
    std::int64_t InsertAt(const std::string& table, const std::vector<std::pair<int, SqlValue>>& values);
    // Closes the database; the destructor does it too.
    void Close();

private:
    sqlite3* db_ = nullptr;
};

// ---- Media ----------------------------------------------------------------

// A valid PNG image of one colour (stored, uncompressed deflate), so media
// fixtures are real pictures without any image library.
std::string SolidPng(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green,
                     std::uint8_t blue);

// An MP4 file that holds a movie header and no tracks: the leading 'ftyp'
// box (brand "isom") that media detection keys on, a 'moov' with its
// 'mvhd', and a 'free' box padding it to `sizeBytes` (at least 256) where
// there is room for one, so a video fixture is well formed without an encoder.
std::string HeaderOnlyMp4(std::uint32_t durationMs, std::size_t sizeBytes);

// Full path of a schema file of tests/data/schemas.
std::string SchemaPath(const std::string& name);

// Seconds since 2001-01-01 UTC (Apple's reference date) for a Unix time.
inline std::int64_t AppleSeconds(std::int64_t unixSeconds) { return unixSeconds - 978307200; }

}  // namespace tarvell::fixtures
