// Turns a plain fixture backup into an encrypted one, as iTunes encrypts a
// backup of iOS 4 to 9, so the unpacker can be tested against backups of any
// shape without real devices. The encryption here is written apart from the
// unpacker's decryption (its own key wrap, its own padding), so a mistake
// shared by both sides cannot hide.
//
// Test code: failures throw std::runtime_error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvell::fixtures {

struct EncryptOptions {
    // PBKDF2-HMAC-SHA1 rounds; real backups use 10,000, tests want speed.
    std::uint32_t iterations = 1000;
    // Adds DPWT, DPIC and DPSL, the PBKDF2-HMAC-SHA256 pass newer devices
    // run over the password first.
    bool useDataProtectionPassword = false;
    std::uint32_t dataProtectionIterations = 1000;
};

// The protection classes of the keybag: 1 to 11 as a phone writes them,
// every one wrapped with the password's key (some also to the device).
inline constexpr std::uint32_t kKeybagClassCount = 11;

struct EncryptedFile {
    std::string hashedName;
    std::uint32_t protectionClass = 0;
    std::uint64_t sizeBytes = 0;  // plaintext bytes, as the manifest says
};

struct EncryptedBackup {
    std::vector<EncryptedFile> files;  // stored files, in manifest order
};

// Reads `plainFolder` (Info.plist, Manifest.mbdb, Manifest.plist,
// Status.plist and the files under their hashed names, as BackupBuilder
// writes them) and writes `encryptedFolder` (created when missing): a keybag
// with random salts and class keys wrapped with the key of `password`; per
// stored file a random key wrapped with its class's key (classes taken in
// turn), the file AES-256-CBC encrypted with a zero IV and PKCS#7 padding,
// empty files stored empty; Manifest.mbdb with each file's 44-byte key and
// class and its original size; Manifest.plist (binary) with IsEncrypted true
// and the BackupKeyBag; Info.plist and Status.plist copied.
EncryptedBackup EncryptBackup(const std::string& plainFolder, const std::string& encryptedFolder,
                              std::string_view password, const EncryptOptions& options = {});

// A keybag alone, for keybag tests and benchmarks: the same layout as
// EncryptBackup writes, with the class keys `classKeys` (32 bytes each,
// classes 1..n) wrapped for `password`.
std::vector<std::uint8_t> MakeKeybag(std::string_view password, const std::vector<std::string>& classKeys,
                                     const EncryptOptions& options = {});

}  // namespace tarvell::fixtures
