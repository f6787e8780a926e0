// The backup keybag of an encrypted iTunes backup (the `BackupKeyBag` data of
// Manifest.plist) and the keys it yields for a password.
//
// The keybag is a run of tag-length-value records, back to back:
//
//   offset size  field
//   0      4     tag, four ASCII characters
//   4      4     value length L, big-endian
//   8      L     value (integers are 4 bytes, big-endian)
//
// The keybag's own fields come first; each protection class then begins with
// a UUID record and carries its own CLAS, WRAP, KTYP and WPKY:
//
//   VERS  version             TYPE  keybag type (1 = backup)
//   UUID  keybag identifier   HMCK  wrapped HMAC key (unused here)
//   WRAP  keybag wrap flags   SALT  PBKDF2-HMAC-SHA1 salt
//   ITER  PBKDF2-HMAC-SHA1 iteration count
//   DPWT, DPIC, DPSL   (newer devices) a PBKDF2-HMAC-SHA256 pass over the
//                      password with DPSL as salt and DPIC iterations
//   per class: UUID, CLAS class number, WRAP flags (2 = wrapped with the
//              password's key), KTYP key type, WPKY wrapped class key
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tarvell::unpack {

using Key256 = std::array<std::uint8_t, 32>;

// Keybags of real backups are about 1.5 KiB; a larger one is not a keybag.
inline constexpr std::size_t kMaxKeybagBytes = 1u << 20;

// The WRAP flag of a class key sealed with the key derived from the password.
inline constexpr std::uint32_t kWrapPasscode = 2;

struct KeybagClass {
    std::uint32_t protectionClass = 0;  // CLAS; 0 when the record lacks it
    std::uint32_t wrapFlags = 0;        // WRAP
    std::uint32_t keyType = 0;          // KTYP: 0 AES, 1 Curve25519
    std::vector<std::uint8_t> wrappedKey;  // WPKY; 40 bytes for an AES-256 key
};

struct Keybag {
    std::uint32_t version = 0;  // VERS
    std::uint32_t type = 0;     // TYPE
    std::vector<std::uint8_t> uuid;
    std::vector<std::uint8_t> salt;  // SALT, never empty
    std::uint32_t iterations = 0;    // ITER, 1..INT32_MAX
    // Present together or not at all (DPSL and DPIC); DPWT is informational.
    std::optional<std::vector<std::uint8_t>> dataProtectionSalt;
    std::uint32_t dataProtectionIterations = 0;
    std::uint32_t dataProtectionWrapType = 0;
    std::vector<KeybagClass> classes;  // in keybag order
};

// Reads a keybag. Errors name the tag and offset that broke it: a record that
// runs past the end, an integer that is not 4 bytes, a repeated field, a
// missing or empty SALT, an ITER or DPIC of 0 or above INT32_MAX (PBKDF2's
// limit), DPIC without DPSL or the reverse. Unknown tags are skipped, so a
// keybag of a newer device with extra fields still reads.
Result<Keybag> ParseKeybag(std::span<const std::uint8_t> bytes);

// The key that unwraps the class keys: PBKDF2-HMAC-SHA1(password, SALT,
// ITER, 32), where the password is first replaced by
// PBKDF2-HMAC-SHA256(password, DPSL, DPIC, 32) when the keybag has those
// fields. The password is taken as its bytes (UTF-8), without a terminator.
Result<Key256> DeriveKeyEncryptionKey(const Keybag& keybag, std::string_view password);

struct ClassKeys {
    std::map<std::uint32_t, Key256> keys;  // by protection class
    std::size_t candidates = 0;  // classes wrapped with the password's key
    // The password is wrong when there were candidates and none unwrapped:
    // each unwrap carries a 64-bit integrity check.
    bool wrongPassword() const { return candidates > 0 && keys.empty(); }
};

// Unwraps every class key whose WRAP has the passcode bit. A class whose key
// fails its integrity check is left out (wrong password, or that record is
// damaged); classes sealed only to the device cannot be opened off it.
ClassKeys UnwrapClassKeys(const Keybag& keybag, const Key256& keyEncryptionKey);

// AES key unwrap (RFC 3394) of a 256-bit key wrapped in 40 bytes. Nothing
// when the length is not 40 or the integrity check fails.
std::optional<Key256> AesUnwrapKey(const Key256& keyEncryptionKey, std::span<const std::uint8_t> wrapped);

}  // namespace tarvell::unpack
