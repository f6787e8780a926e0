/*
 * Tests keybag parsing and the key chain built on it. ParseKeybag reads a tag-length-value keybag
 * into header fields and per-class records. DeriveKeyEncryptionKey turns a password into a
 * key-encryption key, UnwrapClassKeys opens each class key with it, and AesUnwrapKey opens a
 * per-file key with a class key. One test walks a known-answer backup from Manifest.plist through
 * to decrypted file text. Others use hand-built keybags from Tlv records, keybags from the fixture
 * encryptor and a fixed unwrap vector. Parse failures are matched by a substring of the error
 * message, so that wording is part of the tested behaviour.
 */
#include "keybag.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "aes.h"
#include "backup_encryptor.h"
#include "manifest_plist.h"
#include "mbdb_records.h"

namespace tarvell::unpack {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Known-answer backups made by an independent implementation
// (tests/data/vectors).
std::filesystem::path VectorDir(const char* name) {
    // Resolves the vector directory from this source file's path, so the tests find it whatever
    // the working directory is.
    return std::filesystem::path(__FILE__).parent_path() / "../data/vectors" / name;
}

Bytes ReadBytes(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened yields an empty vector rather than an
    // error.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Takes two hex digits per byte, and a trailing odd digit is dropped because the loop needs i + 1
// < size: "abc" gives {0xab}.
Bytes FromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Lowercase hex with the high nibble first, so 0xCA becomes "ca".
std::string ToHex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Copies exactly k.size() bytes, so b must hold at least that many.
Key256 KeyFrom(const Bytes& b) {
    Key256 k{};
    std::memcpy(k.data(), b.data(), k.size());
    return k;
}

// Keybag records for hand-made keybags.
struct Tlv {
    std::string tag;
    Bytes value;
};
// Writes the value as four big-endian bytes: 10 becomes 00 00 00 0A.
Tlv Int(std::string tag, std::uint32_t v) {
    return {std::move(tag), {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}};
}
// A record of n copies of fill, used where only a field's length matters.
Tlv Raw(std::string tag, std::size_t n, std::uint8_t fill = 0x11) { return {std::move(tag), Bytes(n, fill)}; }
// Each record is its tag, a four-byte big-endian length and then the value. Int("ITER", 10)
// therefore encodes to 12 bytes: ITER, 00 00 00 04, 00 00 00 0A.
Bytes Encode(const std::vector<Tlv>& records) {
    Bytes out;
    for (const auto& r : records) {
        out.insert(out.end(), r.tag.begin(), r.tag.end());
        auto n = static_cast<std::uint32_t>(r.value.size());
        for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
        out.insert(out.end(), r.value.begin(), r.value.end());
    }
    return out;
}
// A minimal valid header of seven records. It encodes to 148 bytes: seven 8-byte record heads plus
// values of 4+4+16+40+4+20+4 = 92.
std::vector<Tlv> Header() {
    return {Int("VERS", 3), Int("TYPE", 1), Raw("UUID", 16), Raw("HMCK", 40), Int("WRAP", 0), Raw("SALT", 20),
            Int("ITER", 10)};
}
// One class's records, led by a UUID; a CLAS seen before any such UUID is refused in the
// corrupt-keybag cases.
std::vector<Tlv> Class(std::uint32_t cls, std::uint32_t wrap) {
    return {Raw("UUID", 16, 0x22), Int("CLAS", cls), Int("WRAP", wrap), Int("KTYP", 0), Raw("WPKY", 40, 0x33)};
}
std::vector<Tlv> Join(std::vector<Tlv> a, const std::vector<Tlv>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(KeybagVectorTest, Ios9BackupGivesTheKnownKeysAndText) {
    const auto dir = VectorDir("encrypted-ios9-mbdb");
    ASSERT_TRUE(std::filesystem::exists(dir / "Manifest.plist")) << "no vector at " << dir;

    auto plist = ParseManifestPlist(ReadBytes(dir / "Manifest.plist"));
    ASSERT_TRUE(plist.ok()) << plist.error().message;
    EXPECT_EQ(plist->isEncrypted, true);
    ASSERT_TRUE(plist->keybag);
    auto keybag = ParseKeybag(*plist->keybag);
    ASSERT_TRUE(keybag.ok()) << keybag.error().message;
    EXPECT_EQ(keybag->version, 3u);
    EXPECT_EQ(keybag->type, 1u);
    EXPECT_EQ(keybag->iterations, 10000u);
    // With no DPSL in the keybag, only the single derivation pass applies.
    EXPECT_FALSE(keybag->dataProtectionSalt);
    ASSERT_EQ(keybag->classes.size(), 11u);

    auto kek = DeriveKeyEncryptionKey(*keybag, "0000");
    ASSERT_TRUE(kek.ok());
    // The expected key comes from the vector, so any change to the derivation shows up here.
    EXPECT_EQ(ToHex(*kek), "a1f9ad8aab0647485a344fda6dcc4eaad54819a775676b70ad61044beefdede4");

    ClassKeys classKeys = UnwrapClassKeys(*keybag, *kek);
    EXPECT_FALSE(classKeys.wrongPassword());
    // All 11 classes are password candidates and every one unwraps.
    EXPECT_EQ(classKeys.candidates, 11u);
    ASSERT_EQ(classKeys.keys.size(), 11u);
    for (const auto& [cls, key] : classKeys.keys) EXPECT_EQ(key, Key256{}) << "class " << cls;

    const Bytes mbdb = ReadBytes(dir / "Manifest.mbdb");
    MbdbRecordReader records(mbdb);
    auto record = records.Next();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->domain, "MyTestDomain");
    EXPECT_EQ(record->path, "Media/Test.txt");
    EXPECT_EQ(record->sizeBytes, 9u);
    EXPECT_EQ(record->protectionClass, 4u);
    // The record's key is 44 bytes: a four-byte class number, then the 40-byte wrapped key passed
    // on below via subspan(4).
    ASSERT_EQ(record->encryptionKey.size(), 44u);
    EXPECT_EQ(record->encryptionKey[0], 4u);  // class, little-endian
    // Exactly one record is present, and the reader reached the end cleanly.
    EXPECT_FALSE(records.Next());
    EXPECT_FALSE(records.truncated());

    auto fileKey = AesUnwrapKey(classKeys.keys.at(4), record->encryptionKey.subspan(4));
    ASSERT_TRUE(fileKey);
    EXPECT_EQ(*fileKey, Key256{});

    const Bytes cipher = ReadBytes(dir / "5727bd1c5fa1055e15d8b4a75a74793c84b5ffdc");
    ASSERT_EQ(cipher.size(), 16u);
    AesContexts aes;
    ASSERT_TRUE(aes.StartCbc(*fileKey));
    std::uint8_t plain[32];
    // Decrypts the single 16-byte block; plain has room for two blocks.
    auto n = aes.DecryptCbc(cipher, plain);
    ASSERT_EQ(n, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 9), "Test data");
    // The seven bytes after the nine text bytes each hold 7, the padding that fills one block.
    // DecryptCbc returns 16, so it does not strip that padding.
    for (int i = 9; i < 16; ++i) EXPECT_EQ(plain[i], 7);
}

TEST(KeybagTest, CorruptKeybagsAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // Dropping two bytes leaves ITER's value two bytes short of its declared length.
    Bytes cutLength = Encode(Header());
    cutLength.resize(cutLength.size() - 2);  // ITER's value cut short
    // After the 148-byte header, three bytes of a tag start a record whose head is cut short at
    // offset 148.
    Bytes cutHeader = Encode(Header());
    cutHeader.insert(cutHeader.end(), {'S', 'A', 'L'});
    // A tag of non-printing bytes with three value bytes. Popping one byte makes the value run
    // past the end, and the message is expected to show the tag in hex.
    Bytes unprintable = Encode({Raw(std::string("\x01\x02\x03\x04", 4), 3)});
    unprintable.pop_back();
    // Each case breaks one rule. Integer fields must be four bytes, and ITER must be above 0 and
    // below 0x80000000. SALT and ITER must both be present, and SALT must be non-empty. Header
    // fields may not repeat. DPIC and DPSL must come together. A class field needs a class begun,
    // and a key field appears once per class. Input over kMaxKeybagBytes is refused outright.
    const Case cases[] = {
        {"empty", {}, "empty"},
        {"record header cut", cutHeader, "header cut short at offset 148"},
        {"value past the end", cutLength, "ITER value of 4 bytes runs past the end"},
        {"integer of 2 bytes", Encode({Int("VERS", 3), {"ITER", {0, 5}}, Raw("SALT", 20)}), "ITER is 2 bytes"},
        {"no iterations", Encode({Raw("SALT", 20), Int("ITER", 0)}), "ITER of 0 iterations"},
        {"too many iterations", Encode({Raw("SALT", 20), Int("ITER", 0x80000000u)}), "ITER of 2147483648"},
        {"no salt", Encode({Int("ITER", 10)}), "no SALT"},
        {"empty salt", Encode({Raw("SALT", 0), Int("ITER", 10)}), "empty SALT"},
        {"no ITER", Encode({Raw("SALT", 20)}), "no ITER"},
        {"repeated salt", Encode(Join(Header(), {Raw("SALT", 20)})), "repeated SALT"},
        {"DPIC alone", Encode(Join(Header(), {Int("DPIC", 100)})), "DPIC without DPSL"},
        {"DPSL alone", Encode(Join(Header(), {Raw("DPSL", 20)})), "DPSL without DPIC"},
        {"class field first", Encode({Int("CLAS", 1), Raw("SALT", 20), Int("ITER", 10)}), "CLAS before any class"},
        {"repeated class key", Encode(Join(Join(Header(), Class(1, 2)), {Raw("WPKY", 40)})),
         "repeated WPKY in one class"},
        {"unprintable tag", unprintable, "0x01020304 value of 3 bytes runs past the end at offset 0"},
        {"too large", Bytes(kMaxKeybagBytes + 1, 0), "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto keybag = ParseKeybag(c.bytes);
        ASSERT_FALSE(keybag.ok());
        // A substring match lets the message carry more context, such as offsets, around the
        // reason.
        EXPECT_NE(keybag.error().message.find(c.reason), std::string::npos) << keybag.error().message;
    }
}

TEST(KeybagTest, ReadsClassesAndSkipsFieldsItDoesNotKnow) {
    // TKMT and PBKY are unknown and must be skipped. The PBKY between the two classes must neither
    // start a class nor break the class around it. DPWT, DPIC and DPSL fill the data-protection
    // fields.
    auto bytes = Encode(Join(Join(Header(), {Raw("TKMT", 4), Int("DPWT", 1), Int("DPIC", 7), Raw("DPSL", 20, 0x44)}),
                             Join(Class(4, 3), Join({Raw("PBKY", 32)}, Class(11, 1)))));
    auto keybag = ParseKeybag(bytes);
    ASSERT_TRUE(keybag.ok()) << keybag.error().message;
    EXPECT_EQ(keybag->iterations, 10u);
    // The header's SALT uses Raw's default fill of 0x11, which tells it apart from DPSL's 0x44.
    EXPECT_EQ(keybag->salt, Bytes(20, 0x11));
    ASSERT_TRUE(keybag->dataProtectionSalt);
    EXPECT_EQ(*keybag->dataProtectionSalt, Bytes(20, 0x44));
    EXPECT_EQ(keybag->dataProtectionIterations, 7u);
    EXPECT_EQ(keybag->dataProtectionWrapType, 1u);
    ASSERT_EQ(keybag->classes.size(), 2u);
    EXPECT_EQ(keybag->classes[0].protectionClass, 4u);
    EXPECT_EQ(keybag->classes[0].wrapFlags, 3u);
    EXPECT_EQ(keybag->classes[0].wrappedKey, Bytes(40, 0x33));
    EXPECT_EQ(keybag->classes[1].protectionClass, 11u);
    EXPECT_EQ(keybag->classes[1].wrapFlags, 1u);
}

// The second PBKDF2 pass is chosen by the DPSL and DPIC fields alone, not by
// the keybag's version; the keys come from the independent fixture encryptor.
TEST(KeybagTest, PasswordUnwrapsTheClassKeysWithOrWithoutTheSecondPass) {
    struct Case {
        bool dataProtection;
        std::uint8_t version;  // written over VERS
        const char* password;
        bool right;
    };
    // The VERS byte varies independently of DPIC to show the version does not pick the pass. Each
    // wrong password differs from the right one, one in its final character and the other by being
    // empty.
    const Case cases[] = {
        {false, 3, "pass word \xc3\xa9", true},  {false, 5, "pass word \xc3\xa9", true},
        {true, 4, "pass word \xc3\xa9", true},   {true, 3, "pass word \xc3\xa9", true},
        {false, 3, "pass word e", false},        {true, 4, "", false},
    };
    const std::vector<std::string> classKeys = {std::string(32, 'a'), std::string(32, 'b'), std::string(32, 'c')};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dataProtection ? "DPIC " : "no DPIC ") + "version " + std::to_string(c.version) +
                     " password '" + c.password + "'");
        fixtures::EncryptOptions options;
        options.iterations = 50;
        options.useDataProtectionPassword = c.dataProtection;
        options.dataProtectionIterations = 30;
        // The keybag is always sealed with the right password; only the password given to the
        // derivation varies.
        Bytes bytes = fixtures::MakeKeybag("pass word \xc3\xa9", classKeys, options);
        // VERS is the first record, with a four-byte length of 4, so its value sits at bytes 8 to
        // 11 and bytes[11] is its low byte.
        ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 8), std::string("VERS\0\0\0\x04", 8));
        bytes[11] = c.version;

        auto keybag = ParseKeybag(bytes);
        ASSERT_TRUE(keybag.ok()) << keybag.error().message;
        EXPECT_EQ(keybag->version, c.version);
        EXPECT_EQ(keybag->dataProtectionSalt.has_value(), c.dataProtection);
        auto kek = DeriveKeyEncryptionKey(*keybag, c.password);
        ASSERT_TRUE(kek.ok());
        ClassKeys keys = UnwrapClassKeys(*keybag, *kek);
        EXPECT_EQ(keys.candidates, 3u);
        // wrongPassword is expected only when candidates exist but none of them unwrap.
        EXPECT_EQ(keys.wrongPassword(), !c.right);
        if (!c.right) continue;
        ASSERT_EQ(keys.keys.size(), 3u);
        for (std::uint32_t cls = 1; cls <= 3; ++cls)
            EXPECT_EQ(std::string(keys.keys.at(cls).begin(), keys.keys.at(cls).end()), classKeys[cls - 1]);
    }
}

TEST(KeybagTest, OnlyPasswordSealedClassesCount) {
    const std::vector<std::string> classKeys = {std::string(32, 'a'), std::string(32, 'b')};
    fixtures::EncryptOptions options;
    options.iterations = 10;
    const Bytes good = fixtures::MakeKeybag("pw", classKeys, options);

    // A damaged class key is left out; the other still opens, so the
    // password is right.
    auto damaged = ParseKeybag(good);
    ASSERT_TRUE(damaged.ok());
    // Flipping one bit makes class 1's unwrap fail its integrity check, so that class is dropped.
    damaged->classes[0].wrappedKey[5] ^= 0x01;
    auto kek = DeriveKeyEncryptionKey(*damaged, "pw");
    ASSERT_TRUE(kek.ok());
    ClassKeys keys = UnwrapClassKeys(*damaged, *kek);
    EXPECT_FALSE(keys.wrongPassword());
    EXPECT_EQ(keys.keys.count(1), 0u);
    EXPECT_EQ(keys.keys.count(2), 1u);

    // Classes sealed to the device alone are not candidates: with none
    // left, the password cannot be judged at all.
    auto deviceOnly = ParseKeybag(good);
    ASSERT_TRUE(deviceOnly.ok());
    // With every class's wrapFlags set to 1, none is a password candidate, so wrongPassword stays
    // false even though nothing opened.
    for (auto& c : deviceOnly->classes) c.wrapFlags = 1;
    keys = UnwrapClassKeys(*deviceOnly, *kek);
    EXPECT_EQ(keys.candidates, 0u);
    EXPECT_FALSE(keys.wrongPassword());
    EXPECT_TRUE(keys.keys.empty());
}

TEST(KeybagTest, AesKeyUnwrapFollowsRfc3394) {
    // RFC 3394 section 4.6: 256 bits of key data with a 256-bit KEK.
    const Key256 kek = KeyFrom(FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
    const Bytes wrapped =
        FromHex("28c9f404c4b810f4cbccb35cfb87f8263f5786e2d80ed326cbc7f0e71a99f43bfb988b9b7a02dd21");
    const std::string key = "00112233445566778899aabbccddeeff000102030405060708090a0b0c0d0e0f";
    struct Case {
        const char* name;
        Bytes input;
        bool unwraps;
    };
    Bytes flipped = wrapped;
    // Flips the top bit of byte 20; the unwrap must then fail its integrity check rather than
    // return a wrong key.
    flipped[20] ^= 0x80;
    Bytes longer = wrapped;
    longer.insert(longer.end(), 8, 0);
    // The 40-byte vector unwraps to a 32-byte key. Cut to 32 bytes, grown to 48, or empty, the
    // input must be refused, not unwrapped to some other length.
    const Case cases[] = {
        {"the vector", wrapped, true},
        {"one bit flipped", flipped, false},
        {"too short", Bytes(wrapped.begin(), wrapped.begin() + 32), false},
        {"too long", longer, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = AesUnwrapKey(kek, c.input);
        ASSERT_EQ(out.has_value(), c.unwraps);
        if (c.unwraps) {
            EXPECT_EQ(ToHex(*out), key);
        }
    }
}

}  // namespace
}  // namespace tarvell::unpack
