/*
 * Walks the file records of an mbdb manifest one at a time. The constructor checks the four-byte
 * magic and puts the cursor after the six-byte header, or at the end when the magic is absent, so
 * Next yields nothing. Each Next parses one whole record from the cursor and advances the cursor
 * only when every field was read.
 */
#include "mbdb_records.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace tarvell::unpack {
namespace {

constexpr std::uint16_t kEmptyString = 0xFFFF;
// The top three bits of mode give the file type: 0x41ED & 0xE000 is 0x4000, which isListed
// rejects, while 0x81A4 gives 0x8000 and is listed.
constexpr std::uint16_t kFileTypeMask = 0xE000;
constexpr std::uint16_t kDirectoryType = 0x4000;
constexpr std::size_t kRecordsStart = 6;  // after the magic and the version

std::optional<std::span<const std::uint8_t>> ReadString(ByteReader& r) {
    auto length = r.u16be();
    if (!length) return std::nullopt;
    if (*length == kEmptyString) return std::span<const std::uint8_t>();
    return r.bytes(*length);
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

bool MbdbFileRecord::isListed() const {
    return !domain.empty() && !path.empty() && (mode & kFileTypeMask) != kDirectoryType;
}

MbdbRecordReader::MbdbRecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    hasMagic_ = bytes.size() >= 4 && bytes[0] == 'm' && bytes[1] == 'b' && bytes[2] == 'd' && bytes[3] == 'b';
    // A 4- or 5-byte manifest has its magic and no records.
    offset_ = hasMagic_ ? std::min(bytes.size(), kRecordsStart) : bytes.size();
}

std::optional<MbdbFileRecord> MbdbRecordReader::Next() {
    if (truncated_ || offset_ >= bytes_.size()) return std::nullopt;
    ByteReader r(bytes_, offset_);
    MbdbFileRecord record;
    auto domain = ReadString(r);
    auto path = ReadString(r);
    auto link = ReadString(r);
    auto hash = ReadString(r);
    auto key = ReadString(r);
    auto mode = r.u16be();
    // inode 8, user and group 4 each, three times 4 each
    bool skipped = r.skip(8 + 4 + 4 + 3 * 4);
    auto size = r.u64be();
    auto protection = r.u8();
    auto propertyCount = r.u8();
    if (!domain || !path || !link || !hash || !key || !mode || !skipped || !size || !protection || !propertyCount) {
        // truncated_ stays set, so later calls return nothing instead of reading from inside a
        // broken record.
        truncated_ = true;
        return std::nullopt;
    }
    for (unsigned i = 0; i < *propertyCount; ++i) {
        if (!ReadString(r) || !ReadString(r)) {
            truncated_ = true;
            return std::nullopt;
        }
    }
    record.domain = AsText(*domain);
    record.path = AsText(*path);
    record.encryptionKey = *key;
    record.mode = *mode;
    record.sizeBytes = *size;
    record.protectionClass = *protection;
    offset_ = r.offset();
    return record;
}

}  // namespace tarvell::unpack
