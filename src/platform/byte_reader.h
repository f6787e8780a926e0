// Bounds-checked reading of untrusted bytes. Every parser of file content goes
// through this class: a read that would pass the end fails, leaves the cursor
// where it was, and makes the reader "failed" so that a run of field reads can
// be checked once at the end (a sticky cursor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tarvell {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t offset = 0)
        : bytes_(bytes), offset_(offset <= bytes.size() ? offset : bytes.size()),
          failed_(offset > bytes.size()) {}

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }
    bool atEnd() const { return offset_ >= bytes_.size(); }
    bool failed() const { return failed_; }

    // Big-endian unsigned integer of `width` bytes (1..8).
    std::optional<std::uint64_t> uintBE(std::size_t width) {
        if (failed_ || width == 0 || width > 8 || width > remaining()) return fail();
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) v = (v << 8) | bytes_[offset_ + i];
        offset_ += width;
        return v;
    }
    std::optional<std::uint8_t> u8() { return narrow<std::uint8_t>(uintBE(1)); }
    std::optional<std::uint16_t> u16be() { return narrow<std::uint16_t>(uintBE(2)); }
    std::optional<std::uint32_t> u32be() { return narrow<std::uint32_t>(uintBE(4)); }
    std::optional<std::uint64_t> u64be() { return uintBE(8); }

    // A view of the next `count` bytes; the view points into the reader's buffer.
    std::optional<std::span<const std::uint8_t>> bytes(std::size_t count) {
        if (failed_ || count > remaining()) {
            failed_ = true;
            return std::nullopt;
        }
        auto view = bytes_.subspan(offset_, count);
        offset_ += count;
        return view;
    }
    std::optional<std::string_view> text(std::size_t count) {
        auto view = bytes(count);
        if (!view) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(view->data()), view->size());
    }
    bool skip(std::size_t count) { return bytes(count).has_value(); }

private:
    std::nullopt_t fail() {
        failed_ = true;
        return std::nullopt;
    }
    template <typename T>
    static std::optional<T> narrow(std::optional<std::uint64_t> v) {
        if (!v) return std::nullopt;
        return static_cast<T>(*v);
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_;
    bool failed_;
};

}  // namespace tarvell
