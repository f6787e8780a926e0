// AES through OpenSSL for the unpacker: key unwrap (RFC 3394) and
// AES-256-CBC decryption with a zero IV. The ciphers are fetched once and
// each context is reused, because a backup holds hundreds of thousands of
// small files and a fetch plus a fresh context per file would cost more than
// decrypting most of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "keybag.h"

struct evp_cipher_st;
struct evp_cipher_ctx_st;

namespace tarvell::unpack {

class AesContexts {
public:
    AesContexts();
    ~AesContexts();
    AesContexts(const AesContexts&) = delete;
    AesContexts& operator=(const AesContexts&) = delete;

    // False when OpenSSL could not provide the ciphers (a broken installation).
    bool ok() const;

    // A 256-bit key wrapped in 40 bytes; nothing on a failed integrity check.
    std::optional<Key256> UnwrapKey(const Key256& keyEncryptionKey, std::span<const std::uint8_t> wrapped);

    // Starts decrypting one file: AES-256-CBC, zero IV, no padding removed
    // (the caller judges the padding, since a damaged file must still come
    // out). False when OpenSSL refuses.
    bool StartCbc(const Key256& key);
    // Decrypts `in`; whole blocks come out at once, a trailing partial block
    // waits for the next call. `out` needs in.size() + 16 bytes. Returns the
    // bytes written, or nothing when OpenSSL fails.
    std::optional<std::size_t> DecryptCbc(std::span<const std::uint8_t> in, std::uint8_t* out);

private:
    evp_cipher_st* wrapCipher_ = nullptr;
    evp_cipher_st* cbcCipher_ = nullptr;
    evp_cipher_ctx_st* wrapContext_ = nullptr;
    evp_cipher_ctx_st* cbcContext_ = nullptr;
    bool wrapInitialised_ = false;
    bool cbcInitialised_ = false;
};

}  // namespace tarvell::unpack
