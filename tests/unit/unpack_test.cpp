/*
 * Tests UnpackBackup, which turns an encrypted backup in the Manifest.mbdb layout into a plain
 * backup in another folder, and the command-line tool built beside the tests. Each Backups fixture
 * builds a plain backup from SampleFiles and encrypts it with kPassword. The tests then unpack it,
 * or damage or edit it first, and compare the output with the plain bytes. Snapshots taken before
 * and after each run require that the encrypted folder is never changed. Broken manifests,
 * property lists and keybags must fail with a reason and leave no files, while damaged single
 * files are written as far as they go and counted.
 */
#include "unpack.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "backup/manifest.h"
#include "backup/sha1_name.h"
#include "backup_encryptor.h"
#include "file_decrypt.h"
#include "fixture_builder.h"
#include "manifest_plist.h"
#include "mbdb_records.h"
#include "temp_dir.h"

// Passed to posix_spawn so the tool runs with this test program's environment.
extern char** environ;

namespace tarvell::unpack {
namespace {

namespace fs = std::filesystem;
using fixtures::TempDir;

// Contains spaces and bytes above 0x7F, so the password must reach key derivation byte for byte;
// the wrong-password test varies exactly these parts.
constexpr const char* kPassword = "pass word \xc3\xa9";

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Seeded, so each sample file has the same contents on every run.
std::string Noise(std::size_t size, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Name, bytes, mode and modification time of every file in a folder: the
// backup must read the same after an unpack as before it.
using Snapshot = std::map<std::string, std::tuple<std::string, unsigned, std::int64_t>>;
// lstat describes a link itself rather than its target; modification times are kept to the
// nanosecond so that any rewrite of a file shows.
Snapshot Take(const std::string& folder) {
    Snapshot s;
    for (const auto& e : fs::directory_iterator(folder)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        s[e.path().filename().string()] = {ReadText(e.path().string()), st.st_mode,
                                           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return s;
}

struct PlainFile {
    std::string domain;
    std::string path;
    std::string bytes;
};

// Files of every size that matters to the padding and the chunking, and a
// hostile path. The tests of failures leave out the two large ones.
std::vector<PlainFile> SampleFiles(bool withLarge = true) {
    // Sizes 0, 1, 15, 16 and 4096 cover the block padding cases, and a chunk plus 4097 bytes and
    // two whole chunks cover the chunking. Later tests pick files by index, so the order matters.
    std::vector<PlainFile> files{
        {"HomeDomain", "Library/SMS/sms.db", Noise(5000, 1)},
        {"HomeDomain", "Library/Notes/empty.txt", ""},
        {"MediaDomain", "Media/one.bin", "x"},
        {"MediaDomain", "Media/fifteen.bin", Noise(15, 2)},
        {"MediaDomain", "Media/block.bin", Noise(16, 3)},
        {"MediaDomain", "Media/blocks.bin", Noise(4096, 4)},
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.MOV", Noise(kChunkBytes + 4097, 5)},
        {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.MOV", Noise(2 * kChunkBytes, 6)},
        {"AppDomain-com.example", "../../../../etc/passwd\n/..", Noise(100, 7)},
        {"KeychainDomain", "keychain-backup.plist", Noise(777, 8)},
    };
    // Removes indexes 6 and 7, the two chunk-sized files; callers that pass false use no index
    // past the first.
    if (!withLarge) files.erase(files.begin() + 6, files.begin() + 8);
    return files;
}

// A plain backup of SampleFiles() plus a directory, a link, a second listing
// of the first file and a listed file whose stored copy is missing.
void BuildPlain(const std::string& folder, const std::vector<PlainFile>& files) {
    fixtures::BackupBuilder builder(folder);
    builder.AddDirectory("HomeDomain", "Library");
    for (const auto& f : files) builder.AddFile(f.domain, f.path, f.bytes);
    // A symlink record has no stored copy, so the unpack counts it as missing.
    fixtures::MbdbRecord link;
    link.domain = "HomeDomain";
    link.path = "Library/link";
    link.mode = fixtures::kModeSymlink;
    link.linkTarget = "/etc/passwd";
    builder.AddRecord(link);
    // Listed twice: written once.
    fixtures::MbdbRecord again;
    again.domain = files.front().domain;
    again.path = files.front().path;
    again.size = files.front().bytes.size();
    builder.AddRecord(again);
    fixtures::MbdbRecord absent;
    absent.domain = "HomeDomain";
    absent.path = "Library/never-copied.db";
    absent.size = 4096;
    builder.AddRecord(absent);
    builder.Write();
}

// Members initialise in declaration order, so dir exists before the three paths built from it, and
// files is filled before the constructor body encrypts the backup.
struct Backups {
    TempDir dir;
    std::string plain = dir / "plain";
    std::string encrypted = dir / "encrypted";
    std::string unpacked = dir / "unpacked";
    std::vector<PlainFile> files;
    fixtures::EncryptedBackup made;

    explicit Backups(fixtures::EncryptOptions options = {}, bool withLarge = true) : files(SampleFiles(withLarge)) {
        BuildPlain(plain, files);
        made = fixtures::EncryptBackup(plain, encrypted, kPassword, options);
    }
    // Stored and unpacked files share one name, Sha1Name of domain, dash and path, so each plain
    // file can be found in both folders.
    std::string Stored(const PlainFile& f) const { return encrypted + "/" + Sha1Name(f.domain + "-" + f.path); }
    std::string Unpacked(const PlainFile& f) const { return unpacked + "/" + Sha1Name(f.domain + "-" + f.path); }
};

// ---- the round trip ---------------------------------------------------------

class UnpackRoundTripTest : public ::testing::TestWithParam<bool> {};

TEST_P(UnpackRoundTripTest, UnpackedFilesEqualThePlainOnes) {
    fixtures::EncryptOptions options;
    // The parameter switches EncryptOptions::useDataProtectionPassword; both kinds of backup must
    // unpack with the same kPassword.
    options.useDataProtectionPassword = GetParam();
    Backups b(options);
    std::set<std::uint32_t> classes;
    for (const auto& f : b.made.files) classes.insert(f.protectionClass);
    // At least five protection classes means file keys are unwrapped with several different class
    // keys.
    EXPECT_GE(classes.size(), 5u) << "the files should be spread over several protection classes";
    const Snapshot before = Take(b.encrypted);

    std::vector<std::uint64_t> counts;
    // The callback gets the running count of files done.
    UnpackResult result = UnpackBackup(b.encrypted, b.unpacked, kPassword,
                                       [&](std::uint64_t done) { counts.push_back(done); });
    ASSERT_EQ(result.status, UnpackStatus::kOk) << result.message;

    for (const auto& f : b.files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(ReadText(b.Unpacked(f)), f.bytes);
        struct stat st {};
        ASSERT_EQ(::stat(b.Unpacked(f).c_str(), &st), 0);
        // Unpacked files are created with mode 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const UnpackStats& s = result.stats;
    EXPECT_EQ(s.filesDone, b.files.size());
    // Every sample file but the empty one is decrypted; the empty one has no ciphertext and is
    // copied.
    EXPECT_EQ(s.filesDecrypted, b.files.size() - 1);
    EXPECT_EQ(s.filesCopied, 1u);  // the empty one
    EXPECT_EQ(s.filesDamaged, 0u);
    EXPECT_EQ(s.filesUndecryptable, 0u);
    EXPECT_EQ(s.filesMissing, 2u);  // the link and the file never copied
    // The one repeat is the second listing of the first sample file, which BuildPlain adds.
    EXPECT_EQ(s.filesRepeated, 1u);
    EXPECT_FALSE(s.manifestTruncated);
    ASSERT_EQ(counts.size(), b.files.size());
    // The callback runs once per sample file, counting 1 to N; the link, the missing file and the
    // repeat do not advance it.
    for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], i + 1);

    // The folder reads like a plain backup: the manifests, Info.plist and
    // Status.plist beside the files, and nothing else.
    for (const char* name : {"Manifest.mbdb", "Info.plist", "Status.plist"})
        EXPECT_EQ(ReadText(b.unpacked + "/" + name), ReadText(b.encrypted + "/" + name)) << name;
    std::string plistText = ReadText(b.unpacked + "/Manifest.plist");
    auto plist = ParseManifestPlist({reinterpret_cast<const std::uint8_t*>(plistText.data()), plistText.size()});
    ASSERT_TRUE(plist.ok());
    // The rewritten Manifest.plist must read as unencrypted and carry no keybag.
    EXPECT_EQ(plist->isEncrypted, false);
    EXPECT_FALSE(plist->keybag);
    EXPECT_NE(plistText.find("<key>Version</key>"), std::string::npos) << "other keys are kept";
    ManifestList list;
    EXPECT_EQ(ReadManifest(b.unpacked + "/Manifest.mbdb", list), 0);
    EXPECT_EQ(list.size(), b.files.size() + 3);
    // One output file per sample file plus four: Manifest.mbdb, Info.plist, Status.plist and
    // Manifest.plist.
    EXPECT_EQ(std::distance(fs::directory_iterator(b.unpacked), fs::directory_iterator()),
              static_cast<std::ptrdiff_t>(b.files.size() + 4));

    EXPECT_EQ(Take(b.encrypted), before) << "the backup was changed";

    // A second run over the same folder replaces the earlier files.
    WriteText(b.Unpacked(b.files[0]), "left over from before, and longer than nothing");
    result = UnpackBackup(b.encrypted, b.unpacked, kPassword);
    ASSERT_EQ(result.status, UnpackStatus::kOk) << result.message;
    EXPECT_EQ(ReadText(b.Unpacked(b.files[0])), b.files[0].bytes);
}

// Names the two instances after the parameter so test output tells them apart.
INSTANTIATE_TEST_SUITE_P(UnpackKeybags, UnpackRoundTripTest, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "WithDataProtectionPass" : "PasswordOnly"; });

TEST(UnpackTest, Ios9VectorUnpacksToItsText) {
    // Found relative to this source file, so the vector is read from the source tree wherever the
    // test runs.
    const auto dir = fs::path(__FILE__).parent_path() / "../data/vectors/encrypted-ios9-mbdb";
    ASSERT_TRUE(fs::exists(dir / "Manifest.plist")) << "no vector at " << dir;
    TempDir out;
    UnpackResult result = UnpackBackup(dir.string(), out / "unpacked", "0000");
    ASSERT_EQ(result.status, UnpackStatus::kOk) << result.message;
    EXPECT_EQ(ReadText(out / "unpacked/5727bd1c5fa1055e15d8b4a75a74793c84b5ffdc"), "Test data");
    EXPECT_EQ(result.stats.filesDecrypted, 1u);
}

TEST(UnpackTest, WrongPasswordWritesNothing) {
    Backups b({}, false);
    const Snapshot before = Take(b.encrypted);
    // The cases are: an empty password, the password with its non-ASCII bytes replaced by a plain
    // letter, and the right password with a trailing space. Each must fail, so no trimming or
    // loose matching is allowed.
    for (const char* password : {"", "pass word e", "pass word \xc3\xa9 "}) {
        SCOPED_TRACE(password);
        UnpackResult result = UnpackBackup(b.encrypted, b.unpacked, password);
        EXPECT_EQ(result.status, UnpackStatus::kWrongPassword);
        EXPECT_EQ(result.stats.filesDone, 0u);
        // The output folder may be created but must stay empty.
        EXPECT_TRUE(!fs::exists(b.unpacked) || fs::is_empty(b.unpacked));
    }
    EXPECT_EQ(Take(b.encrypted), before);
}

// ---- broken backups ---------------------------------------------------------

// Rewrites the encrypted backup's Manifest.plist through libplist.
void EditManifestPlist(const std::string& folder, const std::function<void(plist_t)>& edit) {
    std::string bytes = ReadText(folder + "/Manifest.plist");
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    ASSERT_NE(root, nullptr);
    edit(root);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    WriteText(folder + "/Manifest.plist", std::string_view(xml, length));
    std::free(xml);
}

TEST(UnpackTest, BrokenBackupsStopWithTheirReason) {
    struct Case {
        const char* name;
        std::function<void(Backups&)> damage;
        const char* reason;
        // Relative to the fixture's temporary folder when set.
        std::string unpackFolder;  // empty: the usual one
    };
    // These cases cover the manifest files, the keybag and the output folder. Each must fail with
    // a message containing its reason, and each runs on a fresh Backups without the two large
    // files.
    const Case cases[] = {
        {"Manifest.plist missing", [](Backups& b) { fs::remove(b.encrypted + "/Manifest.plist"); },
         "cannot open", ""},
        {"Manifest.plist cut in half",
         [](Backups& b) {
             std::string p = ReadText(b.encrypted + "/Manifest.plist");
             WriteText(b.encrypted + "/Manifest.plist", p.substr(0, p.size() / 2));
         },
         "Manifest.plist: binary property list: bad", ""},
        {"Manifest.plist not a dictionary",
         [](Backups& b) { WriteText(b.encrypted + "/Manifest.plist", "<plist><array/></plist>"); }, "not a dictionary", ""},
        {"keybag is noise",
         [](Backups& b) {
             EditManifestPlist(b.encrypted, [](plist_t root) {
                 plist_dict_set_item(root, "BackupKeyBag", plist_new_data("VERS\0\0\0\x04\0\0\0\x03SALT\x7f", 17));
             });
         },
         "corrupt keybag: record header cut short at offset 12", ""},
        {"keybag of the wrong type",
         [](Backups& b) {
             EditManifestPlist(b.encrypted,
                               [](plist_t root) { plist_dict_set_item(root, "BackupKeyBag", plist_new_string("x")); });
         },
         "BackupKeyBag is not data", ""},
        {"no keybag",
         [](Backups& b) {
             EditManifestPlist(b.encrypted, [](plist_t root) { plist_dict_remove_item(root, "BackupKeyBag"); });
         },
         "has no BackupKeyBag", ""},
        {"not encrypted",
         [](Backups& b) {
             EditManifestPlist(b.encrypted,
                               [](plist_t root) { plist_dict_set_item(root, "IsEncrypted", plist_new_bool(0)); });
         },
         "is not an encrypted backup", ""},
        {"Manifest.mbdb missing", [](Backups& b) { fs::remove(b.encrypted + "/Manifest.mbdb"); }, "Manifest.mbdb", ""},
        {"Manifest.mbdb of another kind",
         [](Backups& b) { WriteText(b.encrypted + "/Manifest.mbdb", "SQLite format 3"); }, "no \"mbdb\" magic", ""},
        {"Manifest.mbdb is a link",
         [](Backups& b) {
             fs::remove(b.encrypted + "/Manifest.mbdb");
             fs::create_symlink("/etc/passwd", b.encrypted + "/Manifest.mbdb");
         },
         "Manifest.mbdb", ""},
        {"unpack into the backup", [](Backups&) {}, "inside the backup", "encrypted"},
        {"unpack below the backup", [](Backups&) {}, "inside the backup", "encrypted/sub"},
        {"unpack folder is a file", [](Backups& b) { WriteText(b.dir / "file", "x"); }, "file", "file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Backups b({}, false);
        c.damage(b);
        const std::string out = c.unpackFolder.empty() ? b.unpacked : b.dir / c.unpackFolder;
        const Snapshot before = Take(b.encrypted);
        UnpackResult result = UnpackBackup(b.encrypted, out, kPassword);
        EXPECT_EQ(result.status, UnpackStatus::kError);
        EXPECT_NE(result.message.find(c.reason), std::string::npos) << result.message;
        EXPECT_EQ(result.stats.filesDone, 0u);
        // The emptiness check applies only to the usual folder; other targets are the backup
        // itself, a folder inside it, or a file.
        if (c.unpackFolder.empty()) {
            EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
        }
        EXPECT_EQ(Take(b.encrypted), before);
    }
}

// A binary property list of `objects` (each one's bytes, marker first),
// references and offsets 4 bytes wide, object 0 on top.
std::string BinaryPlist(const std::vector<std::string>& objects) {
    // Writes the header, then each object, then an offset table of 4-byte offsets, then the
    // 32-byte trailer: six zero bytes, offset and reference widths of 4, the object count, top
    // object 0 and the table's offset.
    std::string out = "bplist00";
    std::vector<std::uint32_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += o;
    }
    auto put = [&out](std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::uint64_t table = out.size();
    for (auto o : offsets) put(o, 4);
    out.append(6, '\0');
    put(4, 1);
    put(4, 1);
    put(objects.size(), 8);
    put(0, 8);
    put(table, 8);
    return out;
}

// An array object of references to `refs`.
std::string ArrayOf(const std::vector<std::uint32_t>& refs) {
    // The count goes in the marker's low four bits, so an array here holds at most 14 references;
    // the tests use no more than two.
    std::string o(1, static_cast<char>(0xA0 | refs.size()));
    for (auto r : refs)
        for (int i = 3; i >= 0; --i) o.push_back(static_cast<char>((r >> (8 * i)) & 0xFF));
    return o;
}

std::string Repeat(std::string_view text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

// libplist parses by recursion and copies shared binary objects, so lists
// nested too deep or expanding too far are refused before it sees them.
TEST(UnpackTest, HostilePropertyListsAreRefusedBeforeParsing) {
    // A minimal valid manifest with a keybag; only the value under key L changes from case to
    // case.
    const std::string head = "<plist version=\"1.0\"><dict><key>BackupKeyBag</key><data>AAAA</data><key>L</key>";
    const std::string tail = "</dict></plist>";
    std::vector<std::string> chain, dag;
    // Array i refers to array i + 1, so 100001 objects nest one inside the next.
    for (std::uint32_t i = 0; i < 100000; ++i) chain.push_back(ArrayOf({i + 1}));
    chain.push_back(ArrayOf({}));
    // Each of 41 arrays refers twice to the next one, so copying the shared objects would make
    // 2^40 leaves.
    for (std::uint32_t i = 0; i < 40; ++i) dag.push_back(ArrayOf({i + 1, i + 1}));
    dag.push_back(ArrayOf({}));
    std::string badTable = BinaryPlist({ArrayOf({})});
    // The last trailer byte is the low byte of the table offset. Setting it to 0xF0 makes 240,
    // past the end of a file only 45 bytes long.
    badTable[badTable.size() - 1] = static_cast<char>(0xF0);
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;  // nullptr: accepted
    };
    const Case cases[] = {
        {"XML nested 126 deep", head + Repeat("<array>", 126) + Repeat("</array>", 126) + tail, nullptr},
        {"XML with empty containers", head + "<array>" + Repeat("<array/><dict/>", 5000) + "</array>" + tail, nullptr},
        {"XML nested 100000 deep", head + Repeat("<array>", 100000) + Repeat("</array>", 100000) + tail,
         "nested deeper than 128"},
        {"XML closes hidden in a comment", head + "<!--" + Repeat("</array>", 200) + "-->" + Repeat("<array>", 130) + tail,
         "nested deeper than 128"},
        {"XML closes hidden in CDATA", head + "<string><![CDATA[" + Repeat("</dict>", 200) + "]]></string>" +
                                           Repeat("<dict>", 130) + tail,
         "nested deeper than 128"},
        {"XML opens inside a comment", head + "<!--" + Repeat("<array>", 200) + "-->" + tail, "nested deeper than 128"},
        {"binary chain 100000 deep", BinaryPlist(chain), "nested deeper than 128"},
        {"binary objects shared 2^40 times", BinaryPlist(dag), "expand to more than"},
        {"binary object inside itself", BinaryPlist({ArrayOf({0})}), "contains itself"},
        {"binary reference past the table", BinaryPlist({ArrayOf({7})}), "missing object"},
        {"binary table outside the file", badTable, "offset table outside the file"},
        // A UTF-16 key that does not convert left libplist with a dictionary
        // it asserted on when searched (found by fuzz_keybag).
        {"binary dictionary with a UTF-16 key",
         BinaryPlist({std::string("\xD1\0\0\0\x01\0\0\0\x02", 9), std::string("\x61\xD8\x00", 3), "\x09"}),
         "not an ASCII string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plist = ParseManifestPlist({reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()});
        // A null reason means the list must parse.
        if (!c.reason) {
            EXPECT_TRUE(plist.ok()) << plist.error().message;
            continue;
        }
        ASSERT_FALSE(plist.ok());
        EXPECT_NE(plist.error().message.find(c.reason), std::string::npos) << plist.error().message;
    }
}

// Changes one record of an encrypted Manifest.mbdb in place: `edit` gets
// the manifest's bytes and the offset of the record's encryption key.
void EditRecord(const std::string& folder, const std::string& path,
                const std::function<void(std::string&, std::size_t keyOffset)>& edit) {
    std::string mbdb = ReadText(folder + "/Manifest.mbdb");
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(mbdb.data()), mbdb.size());
    MbdbRecordReader reader(bytes);
    while (auto r = reader.Next())
        if (r->path == path) edit(mbdb, static_cast<std::size_t>(r->encryptionKey.data() - bytes.data()));
    WriteText(folder + "/Manifest.mbdb", mbdb);
}

// The size field follows the 44-byte key, the mode, the inode, the owner
// and the three times.
void SetSize(const std::string& folder, const std::string& path, std::uint64_t size) {
    EditRecord(folder, path, [size](std::string& mbdb, std::size_t key) {
        // Worked offset: after the 44 key bytes come the mode (2), inode (8), owner ids (4 + 4)
        // and three 4-byte times, 30 bytes in all; the size is written big-endian.
        for (int i = 0; i < 8; ++i) mbdb[key + 44 + 30 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (56 - 8 * i));
    });
}

// Stored files that do not match their manifest still come out as far as
// they go, cut to the manifest size, and are counted; the run goes on.
TEST(UnpackTest, DamagedFilesAreWrittenCutAndCounted) {
    Backups b;
    const PlainFile& sms = b.files[0];       // 5000 bytes
    const PlainFile& fifteen = b.files[3];   // 15 bytes
    const PlainFile& blocks = b.files[5];    // 4096 bytes
    const PlainFile& movie = b.files[6];     // a chunk and 4097 bytes
    const PlainFile& hostile = b.files[8];   // 100 bytes
    const PlainFile& keychain = b.files[9];  // 777 bytes

    // Shorter than its size; cut inside a block; the padding byte turned
    // invalid (CBC carries a flip of the block before into the last one).
    WriteText(b.Stored(sms), ReadText(b.Stored(sms)).substr(0, 16));
    // Cut to 100 bytes, which is six whole blocks plus 4, so 96 bytes come out.
    WriteText(b.Stored(blocks), ReadText(b.Stored(blocks)).substr(0, 100));
    std::string movieCipher = ReadText(b.Stored(movie));
    // The flipped byte lies in the second-to-last block, which garbles that block and breaks the
    // last block's padding; only the last 32 bytes differ, and the manifest size is kept.
    movieCipher[movieCipher.size() - 17] ^= static_cast<char>(0xFF);
    WriteText(b.Stored(movie), movieCipher);
    // A size far beyond the stored bytes, and one below them.
    SetSize(b.encrypted, fifteen.path, std::uint64_t{1} << 40);
    SetSize(b.encrypted, hostile.path, 40);
    // A wrapped file key that no longer passes its check.
    EditRecord(b.encrypted, keychain.path, [](std::string& mbdb, std::size_t key) { mbdb[key + 20] ^= 1; });

    UnpackResult result = UnpackBackup(b.encrypted, b.unpacked, kPassword);
    ASSERT_EQ(result.status, UnpackStatus::kOk) << result.message;
    EXPECT_EQ(result.stats.filesDamaged, 4u);
    EXPECT_EQ(result.stats.filesUndecryptable, 1u);
    // Damaged and undecryptable files still count as done, so the run covers every sample file.
    EXPECT_EQ(result.stats.filesDone, b.files.size());
    EXPECT_EQ(ReadText(b.Unpacked(sms)), sms.bytes.substr(0, 16));
    EXPECT_EQ(ReadText(b.Unpacked(blocks)), blocks.bytes.substr(0, 96));
    const std::string movieOut = ReadText(b.Unpacked(movie));
    EXPECT_EQ(movieOut.size(), movie.bytes.size());
    EXPECT_EQ(movieOut.substr(0, movie.bytes.size() - 32), movie.bytes.substr(0, movie.bytes.size() - 32));
    EXPECT_EQ(ReadText(b.Unpacked(fifteen)), fifteen.bytes + "\x01") << "raw, padding and all";
    EXPECT_EQ(ReadText(b.Unpacked(hostile)), hostile.bytes.substr(0, 40));
    EXPECT_FALSE(fs::exists(b.Unpacked(keychain)));
    // Index 4 is the 16-byte file, untouched and between damaged ones.
    EXPECT_EQ(ReadText(b.Unpacked(b.files[4])), b.files[4].bytes) << "the files around them are intact";
}

// ---- the program --------------------------------------------------------------

struct ToolRun {
    int exitStatus = -1;
    std::string output;
};

// Runs the built `tool` beside this test program with `input` on its
// standard input.
ToolRun RunTool(const std::string& tool, const std::vector<std::string>& args, const std::string& input) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the parent's pipe ends; dup2 in the spawn
    // actions gives the child its own copies on descriptors 0 and 1.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The tool path is used as given, with no PATH search.
    int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ToolRun run;
    if (spawned == 0) {
        // The input goes in one write before any output is read, and its result is not checked.
        ssize_t ignored = ::write(in[1], input.data(), input.size());
        (void)ignored;
    }
    ::close(in[1]);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // exitStatus stays -1 when the spawn failed or the child did not exit normally.
    if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    return run;
}

TEST(UnpackToolTest, SpeaksTheProtocol) {
    // The tool is found in the folder of this test binary through /proc/self/exe.
    const std::string tool = fs::read_symlink("/proc/self/exe").parent_path() / "tool";
    ASSERT_TRUE(fs::exists(tool)) << "the tool is not built beside the tests: " << tool;
    Backups b;
    const std::string files = std::to_string(b.files.size());
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> args;
        int exitStatus;
        std::string lastLine;  // what the last line is (or begins with, for errors)
    };
    // The password ends at the first line end, CR LF or LF, and text after it is ignored; input
    // with no line end is also accepted. A wrong password exits with 1, and errors exit with 2 and
    // a line starting with "Error: ".
    const Case cases[] = {
        {"right password, CR LF", std::string(kPassword) + "\r\nignored\n", {b.encrypted, b.unpacked}, 0,
         "Count: " + files},
        {"right password, no line end", kPassword, {b.encrypted, b.dir / "second"}, 0, "Count: " + files},
        {"wrong password", "pass word\n", {b.encrypted, b.dir / "third"}, 1, "Wrong password"},
        {"no backup", "x\n", {b.dir / "nothing", b.dir / "fourth"}, 2, "Error: cannot open backup folder "},
        {"no arguments", "", {}, 2, "Error: usage: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun run = RunTool(tool, c.args, c.input);
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        ASSERT_FALSE(run.output.empty());
        EXPECT_EQ(run.output.back(), '\n') << run.output;
        // Every message is a line; only counts come before the last.
        std::vector<std::string> lines;
        // Splits on LF only; text after the last LF would be dropped, which is why the final LF is
        // required above.
        for (std::size_t at = 0, end; (end = run.output.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(run.output.substr(at, end - at));
        ASSERT_FALSE(lines.empty());
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_EQ(lines[i].rfind("Count: ", 0), 0u) << lines[i];
            // Apart from the last line, each line must be "Count: " followed only by digits.
            EXPECT_EQ(lines[i].find_first_not_of("0123456789", 7), std::string::npos) << lines[i];
        }
        if (c.exitStatus == 2) {
            EXPECT_EQ(lines.back().rfind(c.lastLine, 0), 0u) << lines.back();
        } else {
            EXPECT_EQ(lines.back(), c.lastLine);
        }
    }
    // The first case unpacked into the usual folder, including the chunk-sized file, the second
    // into "second", and the wrong password left "third" empty.
    EXPECT_EQ(ReadText(b.Unpacked(b.files[6])), b.files[6].bytes);
    EXPECT_EQ(ReadText(b.dir / ("second/" + Sha1Name("MediaDomain-Media/one.bin"))), "x");
    EXPECT_TRUE(!fs::exists(b.dir / "third") || fs::is_empty(b.dir / "third"));
}

}  // namespace
}  // namespace tarvell::unpack
