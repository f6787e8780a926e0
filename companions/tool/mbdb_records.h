// The fields of Manifest.mbdb records that unpacking needs and the backup
// layer's manifest list leaves out: each file's encryption key, protection
// class and size. The layout is the one described in backup/manifest.h; the
// records are read the same way (a record that runs past the end is dropped
// and reading stops there) and listed by the same rule, so both readers
// agree on which files a manifest holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvell::unpack {

// Views into the manifest's bytes; valid while those bytes are.
struct MbdbFileRecord {
    std::string_view domain;
    std::string_view path;
    // Empty in plain records; in encrypted backups 4 bytes of protection
    // class (little-endian) and the 40-byte wrapped file key.
    std::span<const std::uint8_t> encryptionKey;
    std::uint16_t mode = 0;
    std::uint64_t sizeBytes = 0;
    std::uint8_t protectionClass = 0;

    // Listed as a file of the backup: not a directory, domain and path set.
    bool isListed() const;
};

class MbdbRecordReader {
public:
    explicit MbdbRecordReader(std::span<const std::uint8_t> bytes);

    bool hasMagic() const { return hasMagic_; }
    // The next whole record, or nothing at the end or at a truncated record.
    std::optional<MbdbFileRecord> Next();
    // Set once Next() stopped at a record that runs past the end.
    bool truncated() const { return truncated_; }
    std::size_t offset() const { return offset_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
    bool hasMagic_ = false;
    bool truncated_ = false;
};

}  // namespace tarvell::unpack
