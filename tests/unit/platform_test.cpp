/*
 * Unit tests for the platform helpers: UTF-8 checking, repair and UTF-16 length, a bounds-checked
 * big-endian byte reader, folder listing and file queries on a temporary directory, and the
 * lookups of the data and program folders. Each test builds its own inputs. The environment test
 * puts XDG_DATA_HOME back as it found it, so later tests see the machine's own value.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/byte_reader.h"
#include "platform/filesystem.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "temp_dir.h"

namespace tarvell::platform {
namespace {

// Each invalid byte counts as one UTF-16 unit. The overlong three-byte case expects 3 and the
// cut-short one expects 1, while a valid four-byte sequence counts 2.
TEST(Utf8Test, ValidationFollowsTheWellFormedTable) {
    struct Case {
        std::string text;
        bool valid;
        std::size_t utf16Units;
    };
    const Case cases[] = {
        {"", true, 0},
        {"plain", true, 5},
        {"\xC3\xA9", true, 1},
        {"\xE2\x98\x85", true, 1},
        {"\xF0\x9F\x98\x80", true, 2},  // outside the BMP: a surrogate pair
        {"\xC0\xAF", false, 2},         // overlong "/"
        {"\xE0\x80\xAF", false, 3},     // overlong
        {"\xED\xA0\x80", false, 3},     // a surrogate
        {"\xF4\x90\x80\x80", false, 4}, // above U+10FFFF
        {"\xC3", false, 1},             // cut short
        {"\xFF", false, 1},
        {std::string("a\0b", 3), true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(IsValidUtf8(c.text), c.valid);
        EXPECT_EQ(Utf16Length(c.text), c.utf16Units);
        // Sanitizing must yield valid text for every case, and it must leave valid input byte for
        // byte as it was, embedded NUL included.
        EXPECT_TRUE(IsValidUtf8(SanitizeUtf8(c.text)));
        if (c.valid) {
            EXPECT_EQ(SanitizeUtf8(c.text), c.text);
        }
    }
    // Each bad stretch becomes the same three-byte replacement, and the good bytes around it stay
    // in place.
    EXPECT_EQ(SanitizeUtf8("a\xFF" "b\xC3"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}

TEST(ByteReaderTest, FailedReadsStickAndNeverAdvance) {
    const std::uint8_t data[] = {0x12, 0x34, 0x56};
    ByteReader r(data);
    EXPECT_EQ(r.u16be(), 0x1234);
    // Only one byte is left after the first read, so this two-byte read fails and the offset stays
    // at 2.
    EXPECT_FALSE(r.u16be().has_value());
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(r.offset(), 2u);
    EXPECT_FALSE(r.u8().has_value());  // sticky: even a read that would fit fails now
    ByteReader past(data, 10);
    EXPECT_TRUE(past.failed());
    ByteReader big(data);
    // A count no buffer can hold must fail, not succeed.
    EXPECT_FALSE(big.bytes(SIZE_MAX).has_value());
}

TEST(PlatformTest, FoldersAndFiles) {
    fixtures::TempDir dir;
    std::filesystem::create_directory(dir / "b-folder");
    std::ofstream(dir / "a-file") << "hello";
    std::ofstream(dir / ".dot") << "";

    auto entries = ListFolder(dir.path());
    ASSERT_TRUE(entries.ok());
    // Names sort by byte order, and '.' sorts before letters, so the dot file comes first and the
    // folder last.
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, ".dot");
    EXPECT_EQ((*entries)[1].name, "a-file");
    EXPECT_EQ((*entries)[1].sizeBytes, 5u);
    EXPECT_TRUE((*entries)[2].isDirectory);
    EXPECT_FALSE(ListFolder(dir / "missing").ok());

    EXPECT_TRUE(FileExists(dir / "a-file"));
    EXPECT_FALSE(FileExists(dir / "b-folder"));
    EXPECT_TRUE(DirectoryExists(dir / "b-folder"));
    EXPECT_EQ(*FileSize(dir / "a-file"), 5u);
    // A folder has no file size, so the query fails rather than reporting one.
    EXPECT_FALSE(FileSize(dir / "b-folder").ok());
    EXPECT_FALSE(ReadWholeFile(dir / "a-file", 4).ok());  // over the cap: refused, not cut
    EXPECT_EQ(ReadFilePrefix(dir / "a-file", 512)->size(), 5u);

    ASSERT_TRUE(CreateFolders(dir / "x/y/z").ok());
    EXPECT_TRUE(DirectoryExists(dir / "x/y/z"));
    // A path that runs through a regular file cannot be created.
    EXPECT_FALSE(CreateFolders(dir / "a-file/sub").ok());
}

TEST(PlatformTest, ApplicationDataAndProgramFolders) {
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", "/tmp/xdg-data/", 1);
    // A trailing slash in the variable is dropped from the result.
    EXPECT_EQ(*AppDataFolder(), "/tmp/xdg-data");
    setenv("XDG_DATA_HOME", "relative/data", 1);  // invalid by the XDG rules: ignored
    EXPECT_EQ(*AppDataFolder(), JoinPath(std::getenv("HOME"), ".local/share"));
    // Restores the variable, or removes it if it was unset, so later tests see the original
    // environment.
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");

    auto program = ProgramFolder();
    ASSERT_TRUE(program.ok());
    EXPECT_EQ(program->back(), '/');
    // The folder ends in a slash, so appending the test binary's name gives its full path.
    EXPECT_TRUE(FileExists(*program + "tarvell_unit_tests"));
    EXPECT_EQ(JoinPath("a/", "b"), "a/b");
    EXPECT_EQ(WithTrailingSlash("a"), "a/");
}

}  // namespace
}  // namespace tarvell::platform
