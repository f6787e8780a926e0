/*
 * Tests media recognition from leading bytes and the naming of backup entries. DetectBytes matches
 * a buffer's head against format signatures and returns an extension. DetectBuffer and DetectFile
 * wrap it: they write a name made of a running counter and that extension, and advance the counter
 * only when something is recognised. The naming tests check how a domain-path maps to a
 * MediaCategory, a display name and an app name, and how extensions sort into media classes. Test
 * inputs are built with Head, which writes byte strings at offsets into a zeroed buffer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/media_detect.h"
#include "engine/media_naming.h"
#include "platform/status_codes.h"
#include "temp_dir.h"

namespace tarvell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns a zero-filled buffer of size bytes, 512 by default, with each text copied in at its
// offset; every part must fit.
Bytes Head(std::initializer_list<std::pair<std::size_t, std::string>> parts, std::size_t size = 512) {
    Bytes b(size, 0);
    for (const auto& [at, text] : parts) std::copy(text.begin(), text.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

// Builds a string from byte values, so that signatures containing zero bytes can be written.
std::string S(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// Two 16-byte directory entries start at offset 6, each with a little-endian size at +8 and an
// offset at +12. The first image sits at 38 = 6 + 2*16 and is 100 bytes long, ending at 138. A
// second image at 138 is contiguous; one at 140 leaves a gap, which is expected to be rejected.
Bytes Ico(bool contiguous) {
    Bytes b = Head({{0, S({0, 0, 1, 0})}, {4, S({2, 0})}});
    auto entry = [&](std::size_t i, std::uint32_t size, std::uint32_t offset) {
        std::size_t e = 6 + 16 * i;
        for (int k = 0; k < 4; ++k) {
            b[e + 8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(size >> (8 * k));
            b[e + 12 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(offset >> (8 * k));
        }
    };
    entry(0, 100, 38);
    entry(1, 50, contiguous ? 138 : 140);
    return b;
}

TEST(MediaDetectTest, SignaturesAndNearMisses) {
    struct Case {
        const char* name;
        Bytes head;
        const char* extension;  // "" = not recognised
    };
    // Each signature has a near miss beside it. Examples: a second MPEG start code at 29 instead
    // of 14, an ID3 size byte with its top bit set, GIF89A in capitals, and a JPEG without a JFIF
    // or Exif segment.
    const Case cases[] = {
        {"MPEG program stream", Head({{0, S({0, 0, 1, 0xBA})}, {14, S({0, 0, 1, 0xBB})}}), "mpeg"},
        {"MPEG video stream", Head({{0, S({0, 0, 1, 0xB3})}, {12, S({0, 0, 1, 0xB8})}}), "mpeg"},
        {"MPEG header past byte 32", Head({{0, S({0, 0, 1, 0xBA})}, {29, S({0, 0, 1, 0xBB})}}), ""},
        {"MP4 isom", Head({{4, "ftypisom"}}), "mp4"},
        {"MP4 mp42", Head({{4, "ftypmp42"}}), "mp4"},
        {"M4V brand", Head({{4, "ftypM4V "}}), ""},
        {"RealMedia", Head({{0, ".RMF"}}), "rmvb"},
        {"ASF (audio too)", Head({{0, S({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C})}}), "wmv"},
        {"AVI", Head({{0, "RIFF"}, {8, "AVI LIST"}}), "avi"},
        {"3GP", Head({{4, "ftyp3gp4"}}), "3gp"},
        {"MP3 with ID3", Head({{0, "ID3"}, {3, S({3, 0, 0, 0, 0, 0x10, 0x7F})}}), "mp3"},
        {"ID3 with a size byte over 7 bits", Head({{0, "ID3"}, {3, S({3, 0, 0, 0x80, 0, 0, 0})}}), ""},
        {"MIDI", Head({{0, "MThd"}, {4, S({0, 0, 0, 6})}, {14, "MTrk"}}), "mid"},
        {"WAVE", Head({{0, "RIFF"}, {8, "WAVEfmt "}}), "wav"},
        {"QuickTime moov", Head({{0, "moov"}}), "mov"},
        {"QuickTime brand", Head({{4, "ftypqt  "}}), "mov"},
        {"GIF", Head({{0, "GIF89a"}}), "gif"},
        {"GIF with a capital", Head({{0, "GIF89A"}}), ""},
        {"BMP", Head({{0, "BM"}, {14, S({40, 0, 0, 0})}}), "bmp"},
        {"JPEG JFIF", Head({{0, S({0xFF, 0xD8, 0xFF, 0xE0})}, {6, "JFIF"}}), "jpg"},
        {"JPEG Exif", Head({{0, S({0xFF, 0xD8, 0xFF, 0xE1})}, {6, "Exif"}}), "jpg"},
        {"JPEG without a known segment", Head({{0, S({0xFF, 0xD8, 0xFF, 0xDB})}}), ""},
        {"PNG", Head({{0, S({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})}}), "png"},
        {"ICO", Ico(true), "ico"},
        {"ICO with a gap", Ico(false), ""},
        {"zeros", Bytes(512, 0), ""},
    };
    // The counter is shared across cases, so names are numbered by recognised cases only.
    std::int64_t counter = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DetectBytes(c.head).extension, c.extension);
        std::string name;
        std::int64_t before = counter;
        EXPECT_EQ(DetectBuffer(c.head, counter, name), kOk);
        // A non-empty extension means the case should be recognised.
        if (*c.extension) {
            EXPECT_EQ(name, std::to_string(before) + "." + c.extension);
        } else {
            EXPECT_EQ(name, "");
            EXPECT_EQ(counter, before);
        }
    }
}

TEST(MediaDetectTest, FilesAreReadOnlyAndShortOnesAreNotMedia) {
    fixtures::TempDir dir;
    Bytes png = Head({{0, S({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})}}, 600);
    std::ofstream(dir / "pic", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), 600);
    ::chmod((dir / "pic").c_str(), 0444);  // evidence on read-only media
    std::ofstream(dir / "short", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), 100);

    std::int64_t counter = 7;
    std::string name = "stale";
    // The name takes the counter's value before it advances, so 7 gives "7.png" and leaves the
    // counter at 8.
    EXPECT_EQ(DetectFile(dir / "pic", counter, name), kOk);
    EXPECT_EQ(name, "7.png");
    EXPECT_EQ(counter, 8);
    // A 100-byte file is too short for a file test: it gives kShortRead, clears the name and
    // leaves the counter at 8.
    EXPECT_EQ(DetectFile(dir / "short", counter, name), kShortRead);
    EXPECT_EQ(name, "");
    // An open failure returns the errno value itself.
    EXPECT_EQ(DetectFile(dir / "missing", counter, name), ENOENT);

    // A device file's first bytes are tested padded with zeros.
    Bytes head(png.begin(), png.begin() + 100);
    // The same 100 bytes pass through DetectBuffer, which pads them with zeros, and take the
    // unused number 8.
    EXPECT_EQ(DetectBuffer(head, counter, name), kOk);
    EXPECT_EQ(name, "8.png");
}

TEST(MediaNamingTest, CategoriesNamesAndApps) {
    struct Case {
        const char* domainPath;
        MediaCategory category;
        const char* detected;
        const char* display;
        const char* app;
    };
    // Camera-roll entries keep their own name. Message and app entries take the detected extension
    // in upper case: IMG_0100.jpeg with "2.png" becomes IMG_0100.PNG, and a.b.jpg keeps "a.b"
    // before it. The app name drops the first dot-separated label of the bundle id and is "other"
    // for non-app domains.
    const Case cases[] = {
        {"CameraRollDomain-Media/DCIM/100APPLE/IMG_0001.JPG", MediaCategory::kCameraRoll, "0.png", "IMG_0001.JPG", "other"},
        {"MediaDomain-Media/PhotoStreamsData/123/100APPLE/IMG_0002.JPG", MediaCategory::kPhotoStream, "1.jpg",
         "IMG_0002.JPG", "other"},
        {"MediaDomain-Library/SMS/Attachments/1a/10/IMG_0100.jpeg", MediaCategory::kMessageAttachment, "2.png",
         "IMG_0100.PNG", "other"},
        {"AppDomain-com.example.notes-Documents/pic", MediaCategory::kAppMedia, "3.wmv", "pic.WMV", "example.notes"},
        {"AppDomain-net.whatsapp.WhatsApp-Library/Media/a.b.jpg", MediaCategory::kWhatsAppAttachment, "4.jpg",
         "a.b.JPG", "whatsapp.WhatsApp"},
        {"AppDomain-com.example.nodash", MediaCategory::kAppMedia, "noextension", "AppDomain-com.example.JPG", "other"},
        {"HomeDomain-Library/SMS/sms.db", MediaCategory::kNone, "", "sms.JPG", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domainPath);
        EXPECT_EQ(CategoryOfBackupEntry(c.domainPath), c.category);
        EXPECT_EQ(DisplayName(c.domainPath, c.category, c.detected), c.display);
        EXPECT_EQ(AppNameOf(c.domainPath), c.app);
    }
    // With true as the second argument, an app name is given even for the entry that names no
    // file, which by default gives "other".
    EXPECT_EQ(AppNameOf("AppDomain-com.example.nodash", true), "example.nodash");
    EXPECT_EQ(CategoryOfDeviceEntry("AppDomainGroup-group.net.whatsapp.WhatsApp.shared-Message/Media/x"),
              MediaCategory::kWhatsAppAttachment);
    // List matching ignores case but needs the whole extension: "JPEG" matches, while "jp" and an
    // empty string do not.
    EXPECT_TRUE(ExtensionInList("JPEG", kImageExtensionList));
    EXPECT_TRUE(ExtensionInList("lrv", kVideoExtensionList));
    EXPECT_FALSE(ExtensionInList("jp", kImageExtensionList));
    EXPECT_FALSE(ExtensionInList("", kAudioExtensionList));
    EXPECT_EQ(ClassOfExtension("wma"), MediaClass::kAudio);
    EXPECT_EQ(ClassOfExtension("jpe"), MediaClass::kImage);
    EXPECT_EQ(ClassOfExtension("vob"), MediaClass::kVideo);
}

}  // namespace
}  // namespace tarvell
