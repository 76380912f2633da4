/*
 * Produces random bytes and digests through OpenSSL. Sha256 hashes a whole buffer in one call,
 * while TDigest keeps an EVP context that the constructor starts, Update feeds and FinalHex
 * closes.
 */
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

// The system-bound part of platform/Crypto.h: randomness and digests from libcrypto.

namespace strovik::platform {

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    // RAND_bytes takes an int, so count must fit in one; a count of 0 returns an empty string
    // without calling it.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("Rastgele veri uretilemedi");
    return out;
}

std::string Sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

struct TDigest::TState {
    EVP_MD_CTX* Context = EVP_MD_CTX_new();
    // Also runs when a TDigest constructor throws, as FState is built by then; freeing a null
    // context does nothing.
    ~TState() { EVP_MD_CTX_free(Context); }
};

TDigest::TDigest(THashAlgorithm algorithm) : FState(std::make_unique<TState>()) {
    const EVP_MD* type = algorithm == THashAlgorithm::Sha256 ? EVP_sha256() : EVP_md5();
    if (!FState->Context || EVP_DigestInit_ex(FState->Context, type, nullptr) != 1)
        throw std::runtime_error("Ozet hesabi baslatilamadi");
}

TDigest::TDigest(const TDigest& other) : FState(std::make_unique<TState>()) {
    if (!FState->Context || EVP_MD_CTX_copy_ex(FState->Context, other.FState->Context) != 1)
        throw std::runtime_error("Ozet hesabi kopyalanamadi");
}

// Defaulted here because TState is complete only in this file. A moved-from digest has no state
// and may only be assigned to or destroyed.
TDigest::TDigest(TDigest&& other) noexcept = default;
TDigest& TDigest::operator=(TDigest&& other) noexcept = default;
TDigest::~TDigest() = default;

void TDigest::Update(const void* data, size_t length) {
    EVP_DigestUpdate(FState->Context, data, length);
}

std::string TDigest::FinalHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(FState->Context, digest, &length);
    return HexLower(std::string_view(reinterpret_cast<char*>(digest), length));
}

}  // namespace strovik::platform
