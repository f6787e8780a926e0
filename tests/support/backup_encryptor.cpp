/*
 * Builds an encrypted fixture backup in the iOS 4 to 9 layout from a plain one that BackupBuilder
 * wrote. EncryptBackup makes eleven random class keys and wraps them into a keybag with a key
 * derived from the password. It then walks the plain Manifest.mbdb record by record with
 * MbdbReader. Each stored file gets a random key wrapped under a class key, is encrypted with that
 * key, and has its key record written back into its manifest record. The re-encoded manifest, a
 * binary Manifest.plist carrying the keybag and copied Info.plist and Status.plist complete the
 * folder, and every failure throws.
 */
#include "backup_encryptor.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "backup/sha1_name.h"
#include "fixture_builder.h"

namespace tarvell::fixtures {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every helper reports failure through this exception with an "encryptor: " prefix, so a function
// either returns a whole result or none.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("encryptor: " + what); }

// Reads the whole file as binary; a file that cannot be opened throws rather than reading as
// empty.
std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) Fail("cannot open " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Truncates any existing file and checks the stream after writing, so a short write throws instead
// of leaving a partial fixture.
void WriteAll(const std::string& path, std::string_view bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) Fail("cannot create " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) Fail("cannot write " + path);
}

// Fills count bytes from OpenSSL's generator; a generator failure throws instead of returning
// unfilled bytes.
Bytes Random(std::size_t count) {
    Bytes b(count);
    if (RAND_bytes(b.data(), static_cast<int>(count)) != 1) Fail("RAND_bytes failed");
    return b;
}

// ---- AES --------------------------------------------------------------------

struct CtxFree {
    // Lets Ctx free the cipher context on every exit, including the throws from Fail.
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// RFC 3394 key wrap built from single AES block encryptions (section 2.2.1),
// deliberately not OpenSSL's wrap mode, which the unpacker uses.
Bytes AesWrap(const Bytes& kek, const Bytes& key) {
    // The kek must be 32 bytes for AES-256, and the key a whole number of 8-byte blocks, at least
    // two; a 32-byte key gives n = 4 and a 40-byte result.
    if (kek.size() != 32 || key.size() % 8 != 0 || key.size() < 16) Fail("bad key wrap sizes");
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, kek.data(), nullptr) != 1) Fail("AES-ECB");
    // Padding is off so each 16-byte block encrypts to exactly 16 bytes, which the len check in
    // the loop relies on.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    const std::size_t n = key.size() / 8;
    std::uint8_t a[8];
    std::memset(a, 0xA6, 8);
    Bytes r(key);
    // Six passes over the n blocks; each step encrypts A joined with block i, keeps the first half
    // as the new A and the second half as the new block i.
    for (std::uint64_t j = 0; j < 6; ++j) {
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t block[16], out[32];
            std::memcpy(block, a, 8);
            std::memcpy(block + 8, &r[8 * i], 8);
            int len = 0;
            if (EVP_EncryptUpdate(ctx.get(), out, &len, block, 16) != 1 || len != 16) Fail("AES-ECB block");
            // t counts steps from 1: with n = 4, pass j = 2 and block i = 1 give t = 10; it is
            // XORed into A big-endian, its low byte into a[7].
            std::uint64_t t = n * j + i + 1;
            std::memcpy(a, out, 8);
            for (int k = 0; k < 8; ++k) a[7 - k] ^= static_cast<std::uint8_t>(t >> (8 * k));
            std::memcpy(&r[8 * i], out + 8, 8);
        }
    }
    // The output is the final A followed by the n rewritten blocks, 8 bytes longer than the key.
    Bytes wrapped(8 + r.size());
    std::memcpy(wrapped.data(), a, 8);
    std::memcpy(wrapped.data() + 8, r.data(), r.size());
    return wrapped;
}

// AES-256-CBC, zero IV, PKCS#7 padding by OpenSSL (the unpacker strips it
// by hand).
std::string AesCbcEncrypt(const Bytes& key, std::string_view plain) {
    static const std::uint8_t kZeroIv[16] = {};
    Ctx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), kZeroIv) != 1) Fail("AES-CBC");
    // PKCS#7 adds 1 to 16 bytes, so plain size plus 16 is enough: 20 bytes become 32, and 16 bytes
    // also become 32 because a full block of padding is added.
    std::string out(plain.size() + 16, '\0');
    auto* o = reinterpret_cast<std::uint8_t*>(out.data());
    int len = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const std::uint8_t*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + len, &tail) != 1)
        Fail("AES-CBC encryption");
    // Shrinks the buffer to what OpenSSL actually wrote across update and final.
    out.resize(static_cast<std::size_t>(len + tail));
    return out;
}

// Always derives 32 bytes, the AES-256 key size, whatever the digest; it serves both the SHA-256
// pre-pass and the SHA-1 key-encryption key.
Bytes Pbkdf2(const void* secret, std::size_t secretBytes, const Bytes& salt, std::uint32_t iterations,
             const EVP_MD* digest) {
    Bytes key(32);
    if (PKCS5_PBKDF2_HMAC(static_cast<const char*>(secret), static_cast<int>(secretBytes), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), digest, 32, key.data()) != 1)
        Fail("PBKDF2");
    return key;
}

// ---- keybag -----------------------------------------------------------------

void PutTag(Bytes& out, const char* tag, const Bytes& value) {
    // Each field is a 4-character tag, a 4-byte big-endian length, then the value; tag must point
    // at 4 readable characters.
    out.insert(out.end(), tag, tag + 4);
    auto n = static_cast<std::uint32_t>(value.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
    out.insert(out.end(), value.begin(), value.end());
}

// Integers are stored as 4-byte big-endian values: PutInt(out, "VERS", 3) appends VERS, 00 00 00
// 04, 00 00 00 03, twelve bytes in all.
void PutInt(Bytes& out, const char* tag, std::uint32_t value) {
    Bytes v;
    for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<std::uint8_t>(value >> shift));
    PutTag(out, tag, v);
}

// Keybag with class keys `classKeys[i]` for class i + 1. Classes 5, 9, 10
// and 11 are also wrapped to the device on a phone (WRAP 3); a backup's
// copy is still unwrapped with the password alone.
Bytes BuildKeybag(std::string_view password, const std::vector<Bytes>& classKeys, const EncryptOptions& options) {
    // The 20-byte salt is written into the keybag itself, so whoever reads it can repeat the
    // derivation.
    const Bytes salt = Random(20);
    Bytes keybag;
    // Version 4 marks a keybag carrying the extra data-protection fields, version 3 one without
    // them.
    PutInt(keybag, "VERS", options.useDataProtectionPassword ? 4 : 3);
    PutInt(keybag, "TYPE", 1);
    PutTag(keybag, "UUID", Random(16));
    PutTag(keybag, "HMCK", Random(40));
    PutInt(keybag, "WRAP", 0);
    PutTag(keybag, "SALT", salt);
    PutInt(keybag, "ITER", options.iterations);
    Bytes secret(password.begin(), password.end());
    if (options.useDataProtectionPassword) {
        const Bytes dpsl = Random(20);
        PutInt(keybag, "DPWT", 1);
        PutInt(keybag, "DPIC", options.dataProtectionIterations);
        PutTag(keybag, "DPSL", dpsl);
        // Order matters: with the option set, the password is first stretched with SHA-256 over
        // DPSL, and that 32-byte result, not the password, feeds the SHA-1 pass below.
        secret = Pbkdf2(secret.data(), secret.size(), dpsl, options.dataProtectionIterations, EVP_sha256());
    }
    // The one key-encryption key that wraps every class key, derived with the SALT and ITER values
    // written above.
    const Bytes kek = Pbkdf2(secret.data(), secret.size(), salt, options.iterations, EVP_sha1());
    for (std::size_t i = 0; i < classKeys.size(); ++i) {
        const auto cls = static_cast<std::uint32_t>(i + 1);
        PutTag(keybag, "UUID", Random(16));
        PutInt(keybag, "CLAS", cls);
        // With eleven classes, classes 5, 9, 10 and 11 get WRAP 3 and the rest WRAP 2; all are
        // wrapped here with the password-derived key only.
        PutInt(keybag, "WRAP", (cls == 5 || cls >= 9) ? 3 : 2);
        PutInt(keybag, "KTYP", 0);
        PutTag(keybag, "WPKY", AesWrap(kek, classKeys[i]));
    }
    return keybag;
}

// ---- Manifest.mbdb ----------------------------------------------------------

// Reads every field of every record back; the backup layer's reader keeps
// only the names.
class MbdbReader {
public:
    // Keeps a reference to bytes, so the string must outlive the reader. It requires the "mbdb"
    // magic and starts at offset 6, past the magic and two bytes it does not read.
    explicit MbdbReader(const std::string& bytes) : b_(bytes) {
        if (b_.size() < 6 || b_.compare(0, 4, "mbdb") != 0) Fail("Manifest.mbdb has no magic");
        at_ = 6;
    }
    // Reading stops exactly at the end of the buffer; a record that runs past it throws in Int or
    // Text instead.
    bool done() const { return at_ >= b_.size(); }
    // Fields come in manifest order: five strings, then big-endian integers of 2, 8, five times 4,
    // 8 and 1 bytes, then a one-byte property count and that many name/value string pairs.
    MbdbRecord Next() {
        MbdbRecord r;
        r.domain = Text();
        r.path = Text();
        r.linkTarget = Text();
        r.dataHash = Text();
        r.encryptionKey = Text();
        r.mode = static_cast<std::uint16_t>(Int(2));
        r.inode = Int(8);
        r.userId = static_cast<std::uint32_t>(Int(4));
        r.groupId = static_cast<std::uint32_t>(Int(4));
        r.modifiedTime = static_cast<std::uint32_t>(Int(4));
        r.accessedTime = static_cast<std::uint32_t>(Int(4));
        r.createdTime = static_cast<std::uint32_t>(Int(4));
        r.size = Int(8);
        r.protectionClass = static_cast<std::uint8_t>(Int(1));
        auto properties = Int(1);
        for (std::uint64_t i = 0; i < properties; ++i) {
            // The name is read into its own variable first, because the evaluation order of
            // function arguments is unspecified and the two Text calls must run in order.
            std::string name = Text();
            r.properties.emplace_back(name, Text());
        }
        return r;
    }

private:
    std::uint64_t Int(std::size_t width) {
        // at_ never passes b_.size() here, so the subtraction cannot wrap; a field that would run
        // past the end throws.
        if (b_.size() - at_ < width) Fail("Manifest.mbdb record cut short");
        std::uint64_t v = 0;
        // Big-endian: the bytes 01 02 read with width 2 give 0x0102 = 258.
        for (std::size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(b_[at_++]);
        return v;
    }
    std::string Text() {
        auto length = Int(2);
        // A length of 0xFFFF marks an absent string; it reads as empty with no bytes following.
        if (length == 0xFFFF) return {};
        if (b_.size() - at_ < length) Fail("Manifest.mbdb string cut short");
        std::string s = b_.substr(at_, length);
        at_ += length;
        return s;
    }
    const std::string& b_;
    std::size_t at_ = 0;
};

// Checks the top three mode bits: 0x41ED masks to 0x4000 and counts as a directory, while 0x81A4
// masks to 0x8000 and does not.
bool IsDirectory(const MbdbRecord& r) { return (r.mode & 0xE000) == 0x4000; }

// ---- Manifest.plist ---------------------------------------------------------

std::string EncryptedManifestPlist(const std::string& plainPath, const Bytes& keybag) {
    // Keeps the plain Manifest.plist's contents when the file exists and parses; otherwise it
    // starts from an empty dictionary.
    plist_t root = nullptr;
    if (std::filesystem::exists(plainPath)) {
        std::string xml = ReadAll(plainPath);
        plist_from_memory(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
    }
    if (!root) root = plist_new_dict();
    // Setting these keys replaces any values already stored under the same names in the plain
    // plist.
    plist_dict_set_item(root, "IsEncrypted", plist_new_bool(1));
    plist_dict_set_item(root, "BackupKeyBag",
                        plist_new_data(reinterpret_cast<const char*>(keybag.data()), keybag.size()));
    char* bin = nullptr;
    std::uint32_t length = 0;
    // Writes the binary plist form; root is freed before the result is checked, so the failure
    // path does not leak it.
    plist_to_bin(root, &bin, &length);
    plist_free(root);
    if (!bin) Fail("libplist could not write Manifest.plist");
    std::string out(bin, length);
    std::free(bin);  // libplist 2.2 allocates with malloc
    return out;
}

}  // namespace

// Checks that every class key is 32 bytes before doing any work; the i-th string becomes the key
// of class i + 1.
std::vector<std::uint8_t> MakeKeybag(std::string_view password, const std::vector<std::string>& classKeys,
                                     const EncryptOptions& options) {
    std::vector<Bytes> keys;
    for (const auto& k : classKeys) {
        if (k.size() != 32) Fail("a class key is 32 bytes");
        keys.emplace_back(k.begin(), k.end());
    }
    return BuildKeybag(password, keys, options);
}

// Plain files are reached only through manifest records, so a file that Manifest.mbdb does not
// list is not carried over.
EncryptedBackup EncryptBackup(const std::string& plainFolder, const std::string& encryptedFolder,
                              std::string_view password, const EncryptOptions& options) {
    std::filesystem::create_directories(encryptedFolder);
    std::vector<Bytes> classKeys;
    // One random 32-byte key per class, for classes 1 to 11.
    for (std::uint32_t c = 0; c < kKeybagClassCount; ++c) classKeys.push_back(Random(32));
    const Bytes keybag = BuildKeybag(password, classKeys, options);

    EncryptedBackup result;
    const std::string mbdb = ReadAll(plainFolder + "/Manifest.mbdb");
    MbdbReader reader(mbdb);
    std::vector<MbdbRecord> records;
    std::uint32_t nextClass = 0;
    // Remembers the key record and class each stored name got, so a name listed twice reuses them.
    std::map<std::string, std::pair<std::string, std::uint32_t>> keyed;  // name -> key record, class
    while (!reader.done()) {
        MbdbRecord r = reader.Next();
        const std::string name = Sha1Name(r.domain + "-" + r.path);
        const std::string source = plainFolder + "/" + name;
        // Only records that are not directories, have both a domain and a path, and whose file
        // exists are encrypted; the others are written back unchanged.
        const bool stored = !IsDirectory(r) && !r.domain.empty() && !r.path.empty() &&
                            std::filesystem::is_regular_file(source);
        if (stored && keyed.count(name)) {
            // A file listed twice keeps the one key it was encrypted with.
            r.encryptionKey = keyed[name].first;
            r.protectionClass = static_cast<std::uint8_t>(keyed[name].second);
        } else if (stored) {
            // Classes are taken in turn: the 1st file gets class 1, the 11th gets class 11 and the
            // 12th gets class 1 again.
            const std::uint32_t cls = nextClass % kKeybagClassCount + 1;
            ++nextClass;
            const Bytes fileKey = Random(32);
            const Bytes wrapped = AesWrap(classKeys[cls - 1], fileKey);
            std::string keyRecord;
            // The key record is the class as 4 little-endian bytes followed by the 40-byte wrapped
            // key, 44 bytes in all; class 3 begins 03 00 00 00.
            for (int shift = 0; shift < 32; shift += 8) keyRecord.push_back(static_cast<char>((cls >> shift) & 0xFF));
            keyRecord.append(wrapped.begin(), wrapped.end());
            r.encryptionKey = keyRecord;
            r.protectionClass = static_cast<std::uint8_t>(cls);
            keyed[name] = {keyRecord, cls};
            const std::string plain = ReadAll(source);
            // iTunes stores an empty file empty, not as one block of padding.
            WriteAll(encryptedFolder + "/" + name, plain.empty() ? plain : AesCbcEncrypt(fileKey, plain));
            // The size is the manifest's own value, not the encrypted file's length, so it still
            // gives the plaintext length after padding.
            result.files.push_back({name, cls, r.size});
        }
        records.push_back(std::move(r));
    }
    // All records, stored or not, are re-encoded in their original order.
    const Bytes encoded = EncodeMbdb(records);
    WriteAll(encryptedFolder + "/Manifest.mbdb",
             std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
    WriteAll(encryptedFolder + "/Manifest.plist", EncryptedManifestPlist(plainFolder + "/Manifest.plist", keybag));
    // Each file is copied byte for byte when present; a missing one is skipped without error.
    for (const char* name : {"Info.plist", "Status.plist"}) {
        const std::string source = plainFolder + "/" + name;
        if (std::filesystem::exists(source)) WriteAll(encryptedFolder + "/" + name, ReadAll(source));
    }
    return result;
}

}  // namespace tarvell::fixtures
