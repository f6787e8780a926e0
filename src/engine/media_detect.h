// What a file is, told by its leading bytes. Backup files have hashed names
// and no extensions, and device files often have unreliable ones, so media
// are recognised by signature: a fixed table of tests tried in order, each
// giving a kind and one extension.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvell {

// Kind numbers; 48 means "not recognised".
inline constexpr std::int32_t kKindUnknown = 48;

inline constexpr std::size_t kDetectBytes = 512;

enum class MediaClass { kNone, kImage, kAudio, kVideo };

// The detected kind of `head` (the first 512 bytes; fewer are tested as
// given) and its extension, e.g. "jpg"; kKindUnknown and "" when no test
// passes.
struct Detection {
    std::int32_t kind = kKindUnknown;
    std::string_view extension;
};
Detection DetectBytes(std::span<const std::uint8_t> head);

// Detects a file on disk. Returns 0 whether or not a kind was found, the
// system error when it cannot be opened, 30 when it is shorter than 512
// bytes (never recognised). `name` receives "<counter>.<extension>" and the
// counter grows by one when a kind is found; otherwise `name` is emptied.
// The file is opened for reading only: backups on write-protected media and
// evidence mounted read-only are read like any other.
std::int32_t DetectFile(const std::string& path, std::int64_t& counter, std::string& name);

// The same over leading bytes already read (device files); fewer than 512
// bytes are tested as if followed by zeros. Returns 0.
std::int32_t DetectBuffer(std::span<const std::uint8_t> head, std::int64_t& counter, std::string& name);

// The class of a kind's extension ("jpg" is an image).
MediaClass ClassOfExtension(std::string_view extension);

// The extension lists the preview, the device walk and the photo/video split
// look extensions up in: "*.bmp|*.gif|..." texts.
extern const char* const kImageExtensionList;
extern const char* const kAudioExtensionList;
extern const char* const kVideoExtensionList;
// Whether `extension` (without the dot, any letter case) is in `list`.
bool ExtensionInList(std::string_view extension, const char* list);

}  // namespace tarvell
