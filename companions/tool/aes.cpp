#include "aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace tarvell::unpack {

AesContexts::AesContexts() {
    wrapCipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-WRAP", nullptr);
    cbcCipher_ = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    wrapContext_ = EVP_CIPHER_CTX_new();
    cbcContext_ = EVP_CIPHER_CTX_new();
    // Key wrap is a "wrap mode" cipher that OpenSSL only runs when asked to
    // explicitly; the flag outlives re-initialisation with a new key.
    if (wrapContext_) EVP_CIPHER_CTX_set_flags(wrapContext_, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
}

AesContexts::~AesContexts() {
    EVP_CIPHER_CTX_free(wrapContext_);
    EVP_CIPHER_CTX_free(cbcContext_);
    EVP_CIPHER_free(wrapCipher_);
    EVP_CIPHER_free(cbcCipher_);
}

bool AesContexts::ok() const { return wrapCipher_ && cbcCipher_ && wrapContext_ && cbcContext_; }

std::optional<Key256> AesContexts::UnwrapKey(const Key256& keyEncryptionKey,
                                             std::span<const std::uint8_t> wrapped) {
    if (!ok() || wrapped.size() != 40) return std::nullopt;
    // The default initial value of RFC 3394 (A6A6A6A6A6A6A6A6) is the check.
    const EVP_CIPHER* cipher = wrapInitialised_ ? nullptr : wrapCipher_;
    if (EVP_DecryptInit_ex2(wrapContext_, cipher, keyEncryptionKey.data(), nullptr, nullptr) != 1)
        return std::nullopt;
    wrapInitialised_ = true;
    // OpenSSL wants room for a block beyond the input.
    std::uint8_t out[40 + 16];
    int outBytes = 0;
    bool good = EVP_DecryptUpdate(wrapContext_, out, &outBytes, wrapped.data(), static_cast<int>(wrapped.size())) == 1 &&
                outBytes == 32;
    std::optional<Key256> key;
    if (good) {
        key.emplace();
        for (std::size_t i = 0; i < 32; ++i) (*key)[i] = out[i];
    }
    OPENSSL_cleanse(out, sizeof out);
    return key;
}

bool AesContexts::StartCbc(const Key256& key) {
    if (!ok()) return false;
    static constexpr std::uint8_t kZeroIv[16] = {};
    // The first file fetches the cipher into the context; later files only
    // change the key, which keeps the provider's context.
    const EVP_CIPHER* cipher = cbcInitialised_ ? nullptr : cbcCipher_;
    if (EVP_DecryptInit_ex2(cbcContext_, cipher, key.data(), kZeroIv, nullptr) != 1) return false;
    cbcInitialised_ = true;
    return EVP_CIPHER_CTX_set_padding(cbcContext_, 0) == 1;
}

std::optional<std::size_t> AesContexts::DecryptCbc(std::span<const std::uint8_t> in, std::uint8_t* out) {
    if (in.size() > static_cast<std::size_t>(INT_MAX - 32)) return std::nullopt;
    int outBytes = 0;
    if (EVP_DecryptUpdate(cbcContext_, out, &outBytes, in.data(), static_cast<int>(in.size())) != 1 || outBytes < 0)
        return std::nullopt;
    return static_cast<std::size_t>(outBytes);
}

}  // namespace tarvell::unpack
