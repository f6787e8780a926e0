#include "backup/sha1_name.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace tarvell {
namespace {

// Fetching the digest and making a context cost more than hashing a short
// path, and a manifest hashes hundreds of thousands of them; keep both per
// thread for the life of the thread.
class Sha1Context {
public:
    Sha1Context() : md_(EVP_MD_fetch(nullptr, "SHA1", nullptr)), ctx_(EVP_MD_CTX_new()) {
        if (!md_ || !ctx_) throw std::runtime_error("OpenSSL has no SHA-1 digest");
    }
    ~Sha1Context() {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    Sha1Context(const Sha1Context&) = delete;
    Sha1Context& operator=(const Sha1Context&) = delete;

    std::array<unsigned char, 20> Digest(std::string_view text) {
        std::array<unsigned char, 20> out{};
        unsigned int len = 0;
        if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1 ||
            EVP_DigestUpdate(ctx_, text.data(), text.size()) != 1 ||
            EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size())
            throw std::runtime_error("SHA-1 digest failed");
        return out;
    }

private:
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

}  // namespace

HashedName Sha1HashedName(std::string_view domainPath) {
    thread_local Sha1Context context;
    static constexpr char kHex[] = "0123456789abcdef";
    auto digest = context.Digest(domainPath);
    HashedName name;
    char* out = name.data();
    for (std::size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return name;
}

std::string Sha1Name(std::string_view domainPath) { return Sha1HashedName(domainPath).str(); }

}  // namespace tarvell
