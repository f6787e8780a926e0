/*
 * Parses a keybag's tag-length-value records into a Keybag, turns a password into the
 * key-encryption key, and uses that key to unwrap the class keys. ParseKeybag reads the records
 * once. It tracks the header fields it has seen in one bitmask and the fields of the current class
 * in another, and it switches from keybag fields to class fields at the second UUID.
 * DeriveKeyEncryptionKey uses only salts and counts the parser has already bounded.
 * UnwrapClassKeys runs each passcode-wrapped WPKY through one AesContexts.
 */
#include "keybag.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <string>

#include "aes.h"
#include "platform/byte_reader.h"

namespace tarvell::unpack {
namespace {

// Packs four characters with the first in the top byte, the same order u32be reads a record's tag
// in. Because of that, a label such as Tag("ITER") equals the tag read from the bytes, and being
// constexpr lets it serve as a switch case.
constexpr std::uint32_t Tag(const char (&name)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3]));
}

// Fields of the keybag itself, each allowed once; a repeat means the records
// are misaligned or forged, and either way the first value cannot be trusted.
enum HeaderField : unsigned {
    // Each header field owns one bit of seen, so a repeat is caught by testing the bit before
    // setting it; these bits and ClassField's live in separate masks and may overlap.
    kVers = 1u << 0,
    kType = 1u << 1,
    kUuid = 1u << 2,
    kHmck = 1u << 3,
    kWrap = 1u << 4,
    kSalt = 1u << 5,
    kIter = 1u << 6,
    kDpwt = 1u << 7,
    kDpic = 1u << 8,
    kDpsl = 1u << 9,
};

// Bits of classSeen, which is reset at each class's opening UUID, so each tag may appear once per
// class.
enum ClassField : unsigned { kClas = 1u << 0, kClassWrap = 1u << 1, kKtyp = 1u << 2, kWpky = 1u << 3 };

// A tag as text when it is printable, so an error names "ITER", not a number.
std::string TagName(std::uint32_t tag) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        auto c = static_cast<char>((tag >> shift) & 0xFF);
        // One unprintable byte makes the whole tag print as eight hex digits, never text mixed
        // with control bytes.
        if (c < 0x20 || c > 0x7E) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", tag);
            return hex;
        }
        name.push_back(c);
    }
    return name;
}

Error Corrupt(const std::string& what, std::size_t offset) {
    return Error{0, "corrupt keybag: " + what + " at offset " + std::to_string(offset)};
}

// The PBKDF2 interface takes the count as an int.
constexpr std::uint32_t kMaxIterations = INT_MAX;

}  // namespace

Result<Keybag> ParseKeybag(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return Error{0, "corrupt keybag: it is empty"};
    if (bytes.size() > kMaxKeybagBytes)
        return Error{0, "corrupt keybag: " + std::to_string(bytes.size()) + " bytes is too large for a keybag"};

    Keybag keybag;
    unsigned seen = 0;
    unsigned classSeen = 0;
    KeybagClass* current = nullptr;  // the class being read, after its UUID
    ByteReader r(bytes);
    while (!r.atEnd()) {
        const std::size_t at = r.offset();
        auto tag = r.u32be();
        auto length = r.u32be();
        // A record needs its whole 8-byte header, so stray bytes after the last value fail here
        // instead of being ignored.
        if (!tag || !length) return Corrupt("record header cut short", at);
        auto value = r.bytes(*length);
        if (!value)
            return Corrupt(TagName(*tag) + " value of " + std::to_string(*length) + " bytes runs past the end", at);

        std::uint32_t number = 0;
        // Accepts only a value of exactly 4 bytes, read big-endian; a 2- or 8-byte value is
        // refused, not truncated or widened.
        auto integer = [&]() -> bool {
            if (value->size() != 4) return false;
            number = (std::uint32_t{(*value)[0]} << 24) | (std::uint32_t{(*value)[1]} << 16) |
                     (std::uint32_t{(*value)[2]} << 8) | std::uint32_t{(*value)[3]};
            return true;
        };
        // Sets bit in set and reports whether it was clear before, so a field's second sighting
        // returns false.
        auto once = [&](unsigned& set, unsigned bit) -> bool {
            if (set & bit) return false;
            set |= bit;
            return true;
        };
        const std::string name = TagName(*tag);
        const std::string notInteger = name + " is " + std::to_string(value->size()) + " bytes, not a 4-byte integer";

        if (*tag == Tag("UUID")) {
            // The first UUID names the keybag; every later one opens a class.
            if (!(seen & kUuid)) {
                seen |= kUuid;
                keybag.uuid.assign(value->begin(), value->end());
            } else {
                // emplace_back may move earlier classes, but current is reset here to the last
                // element, the only one later records write to.
                current = &keybag.classes.emplace_back();
                classSeen = 0;
            }
            continue;
        }

        // WRAP is both a keybag field (before the first class) and a class field.
        const bool classTag = *tag == Tag("CLAS") || *tag == Tag("KTYP") || *tag == Tag("WPKY") ||
                              (*tag == Tag("WRAP") && current);
        // A WRAP before the first class UUID falls through to the keybag's own WRAP case below,
        // while CLAS, KTYP or WPKY there is an error.
        if (classTag) {
            if (!current) return Corrupt(name + " before any class", at);
            const unsigned bit = *tag == Tag("CLAS")   ? kClas
                                 : *tag == Tag("WRAP") ? kClassWrap
                                 : *tag == Tag("KTYP") ? kKtyp
                                                       : kWpky;
            if (!once(classSeen, bit)) return Corrupt("repeated " + name + " in one class", at);
            // WPKY is kept as raw bytes; no length is checked here.
            if (*tag == Tag("WPKY")) {
                current->wrappedKey.assign(value->begin(), value->end());
                continue;
            }
            if (!integer()) return Corrupt(notInteger, at);
            if (*tag == Tag("CLAS")) current->protectionClass = number;
            else if (*tag == Tag("WRAP")) current->wrapFlags = number;
            else current->keyType = number;
            continue;
        }

        switch (*tag) {
        case Tag("VERS"):
        case Tag("TYPE"):
        case Tag("ITER"):
        case Tag("DPWT"):
        case Tag("DPIC"): {
            const unsigned bit = *tag == Tag("VERS")   ? kVers
                                 : *tag == Tag("TYPE") ? kType
                                 : *tag == Tag("ITER") ? kIter
                                 : *tag == Tag("DPWT") ? kDpwt
                                                       : kDpic;
            if (!once(seen, bit)) return Corrupt("repeated " + name, at);
            if (!integer()) return Corrupt(notInteger, at);
            // Both counts later reach PBKDF2 as int, so 0 and anything above INT_MAX are refused;
            // a count of 3000000000 fails here.
            if ((*tag == Tag("ITER") || *tag == Tag("DPIC")) && (number == 0 || number > kMaxIterations))
                return Corrupt(name + " of " + std::to_string(number) + " iterations", at);
            if (*tag == Tag("VERS")) keybag.version = number;
            else if (*tag == Tag("TYPE")) keybag.type = number;
            else if (*tag == Tag("ITER")) keybag.iterations = number;
            else if (*tag == Tag("DPWT")) keybag.dataProtectionWrapType = number;
            else keybag.dataProtectionIterations = number;
            break;
        }
        case Tag("SALT"):
        case Tag("DPSL"):
            if (!once(seen, *tag == Tag("SALT") ? kSalt : kDpsl)) return Corrupt("repeated " + name, at);
            if (value->empty()) return Corrupt("empty " + name, at);
            if (*tag == Tag("SALT")) keybag.salt.assign(value->begin(), value->end());
            else keybag.dataProtectionSalt.emplace(value->begin(), value->end());
            break;
        // Only the keybag-level WRAP reaches here; it must be a 4-byte integer, but its value is
        // not stored.
        case Tag("WRAP"):
            if (!once(seen, kWrap)) return Corrupt("repeated " + name, at);
            if (!integer()) return Corrupt(notInteger, at);
            break;
        case Tag("HMCK"):
            if (!once(seen, kHmck)) return Corrupt("repeated " + name, at);
            break;
        default:
            // Fields of newer keybags (public keys, flags) that unwrapping
            // does not need.
            break;
        }
    }

    const std::size_t end = bytes.size();
    // A missing field is reported at the keybag's length, since no single record is to blame.
    if (!(seen & kSalt)) return Corrupt("no SALT", end);
    if (!(seen & kIter)) return Corrupt("no ITER", end);
    // Deriving without the second pass would give a key that can never
    // unwrap anything, which would be reported as a wrong password.
    if (static_cast<bool>(seen & kDpic) != static_cast<bool>(seen & kDpsl))
        return Corrupt((seen & kDpic) ? "DPIC without DPSL" : "DPSL without DPIC", end);
    return keybag;
}

Result<Key256> DeriveKeyEncryptionKey(const Keybag& keybag, std::string_view password) {
    // Every length and count passed to PBKDF2 is checked against INT_MAX first, because the call
    // takes them as int. These checks repeat the parser's, so a Keybag built some other way still
    // cannot reach PBKDF2 with a zero count or an empty salt.
    if (password.size() > static_cast<std::size_t>(INT_MAX)) return Error{0, "password too long"};
    if (keybag.iterations == 0 || keybag.iterations > kMaxIterations || keybag.salt.empty() ||
        keybag.salt.size() > static_cast<std::size_t>(INT_MAX))
        return Error{0, "keybag without a usable SALT and ITER"};

    // secret starts as the password. It is switched to the 32-byte SHA-256 result when DPSL is
    // present, so the SHA-1 pass below runs once over whichever of the two applies.
    const char* secret = password.data();
    int secretBytes = static_cast<int>(password.size());
    Key256 strengthened{};
    if (keybag.dataProtectionSalt) {
        const auto& dpsl = *keybag.dataProtectionSalt;
        if (keybag.dataProtectionIterations == 0 || keybag.dataProtectionIterations > kMaxIterations ||
            dpsl.size() > static_cast<std::size_t>(INT_MAX))
            return Error{0, "keybag without a usable DPIC"};
        if (PKCS5_PBKDF2_HMAC(password.data(), secretBytes, dpsl.data(), static_cast<int>(dpsl.size()),
                              static_cast<int>(keybag.dataProtectionIterations), EVP_sha256(),
                              static_cast<int>(strengthened.size()), strengthened.data()) != 1)
            return Error{0, "PBKDF2-HMAC-SHA256 failed"};
        secret = reinterpret_cast<const char*>(strengthened.data());
        secretBytes = static_cast<int>(strengthened.size());
    }
    Key256 key{};
    int done = PKCS5_PBKDF2_HMAC(secret, secretBytes, keybag.salt.data(), static_cast<int>(keybag.salt.size()),
                                 static_cast<int>(keybag.iterations), EVP_sha1(), static_cast<int>(key.size()),
                                 key.data());
    // The wipe comes after the SHA-1 pass, which reads strengthened through secret, and before
    // that pass's result is checked, so it happens whether or not the pass succeeded.
    OPENSSL_cleanse(strengthened.data(), strengthened.size());
    if (done != 1) return Error{0, "PBKDF2-HMAC-SHA1 failed"};
    return key;
}

ClassKeys UnwrapClassKeys(const Keybag& keybag, const Key256& keyEncryptionKey) {
    ClassKeys result;
    AesContexts aes;
    for (const KeybagClass& c : keybag.classes) {
        // Only the bit of value 2 is tested, so a WRAP of 3 still counts as passcode-wrapped.
        if (!(c.wrapFlags & kWrapPasscode)) continue;
        // The count is taken before the CLAS check, so a passcode class without CLAS adds a
        // candidate that can never yield a key.
        ++result.candidates;
        // A class without its number could not be matched to any file.
        if (c.protectionClass == 0) continue;
        // std::map::emplace leaves an existing entry in place, so when two classes share a number,
        // the first one that unwraps is kept.
        if (auto key = aes.UnwrapKey(keyEncryptionKey, c.wrappedKey)) result.keys.emplace(c.protectionClass, *key);
    }
    return result;
}

std::optional<Key256> AesUnwrapKey(const Key256& keyEncryptionKey, std::span<const std::uint8_t> wrapped) {
    AesContexts aes;
    return aes.UnwrapKey(keyEncryptionKey, wrapped);
}

}  // namespace tarvell::unpack
