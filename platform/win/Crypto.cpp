/*
 * Supplies random bytes and MD5 or SHA-256 digests through BCrypt. The one-shot Sha256 and the
 * incremental TDigest both keep their hash object in a THashState, which reads out the raw digest
 * and destroys the object at the end of its life. A TDigest is built, fed through Update and ended
 * by FinalHex.
 */
#include "platform/Crypto.h"

#include "platform/win/WideText.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

// The system-bound part of platform/Crypto.h: randomness and digests from BCrypt.

namespace strovik::platform {

namespace {

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

// The algorithm providers are opened once and shared: BCrypt allows that
// across threads, and opening one costs more than a whole small digest.
BCRYPT_ALG_HANDLE Provider(THashAlgorithm algorithm) {
    // Both providers are opened on the first call, whichever algorithm it asks for. A failed open
    // is kept as null for the life of the process, so later requests for that algorithm throw as
    // well.
    static const auto open = [](const wchar_t* name) {
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (!Succeeded(::BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
        return handle;
    };
    static const BCRYPT_ALG_HANDLE md5 = open(BCRYPT_MD5_ALGORITHM);
    static const BCRYPT_ALG_HANDLE sha256 = open(BCRYPT_SHA256_ALGORITHM);
    const BCRYPT_ALG_HANDLE handle = algorithm == THashAlgorithm::Md5 ? md5 : sha256;
    if (!handle) throw std::runtime_error("Ozet hesabi baslatilamadi");
    return handle;
}

// BCryptFinishHash wants a buffer of exactly the digest's length, so a new algorithm needs its own
// case here.
size_t DigestLength(THashAlgorithm algorithm) {
    return algorithm == THashAlgorithm::Md5 ? 16 : 32;
}

}  // namespace

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    // A count of zero makes no system call and gives an empty string.
    if (count > 0 &&
        !Succeeded(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(count),
                                     BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("Rastgele veri uretilemedi");
    return out;
}

namespace {

struct THashState {
    THashAlgorithm Algorithm = THashAlgorithm::Md5;
    BCRYPT_HASH_HANDLE Hash = nullptr;
    // Hash is null until BCrypt has created one, so a state abandoned by an exception before that
    // has nothing to destroy.
    ~THashState() {
        if (Hash) ::BCryptDestroyHash(Hash);
    }
    // Finishing uses the hash up: no data can be added afterwards, and it cannot be finished a
    // second time.
    std::string FinishRaw() {
        std::string digest(DigestLength(Algorithm), '\0');
        if (!Succeeded(::BCryptFinishHash(Hash, reinterpret_cast<PUCHAR>(digest.data()),
                                          static_cast<ULONG>(digest.size()), 0)))
            throw std::runtime_error("Ozet hesaplanamadi");
        return digest;
    }
};

}  // namespace

struct TDigest::TState : THashState {};

std::string Sha256(std::string_view bytes) {
    THashState state;
    state.Algorithm = THashAlgorithm::Sha256;
    if (!Succeeded(::BCryptCreateHash(Provider(state.Algorithm), &state.Hash, nullptr, 0, nullptr, 0, 0)) ||
        !Succeeded(::BCryptHashData(state.Hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                    static_cast<ULONG>(bytes.size()), 0)))
        throw std::runtime_error("Ozet hesaplanamadi");
    return state.FinishRaw();
}

TDigest::TDigest(THashAlgorithm algorithm) : FState(std::make_unique<TState>()) {
    FState->Algorithm = algorithm;
    if (!Succeeded(::BCryptCreateHash(Provider(algorithm), &FState->Hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("Ozet hesabi baslatilamadi");
}

TDigest::TDigest(const TDigest& other) : FState(std::make_unique<TState>()) {
    FState->Algorithm = other.FState->Algorithm;
    // The running state is copied, so the two digests go on separately: after "ab", one may take
    // "c" and the other "d".
    if (!Succeeded(::BCryptDuplicateHash(other.FState->Hash, &FState->Hash, nullptr, 0, 0)))
        throw std::runtime_error("Ozet hesabi kopyalanamadi");
}

// Defaulted here because TState is complete only in this place. A moved-from digest has no state
// left and may only be assigned to or destroyed.
TDigest::TDigest(TDigest&& other) noexcept = default;
TDigest& TDigest::operator=(TDigest&& other) noexcept = default;
TDigest::~TDigest() = default;

void TDigest::Update(const void* data, size_t length) {
    // BCrypt takes at most 4 GiB a call.
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (length > 0) {
        // Pieces of at most 1 GiB keep the length within a ULONG: 2.5 GiB goes in as 1, 1 and 0.5.
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(length, 1u << 30));
        ::BCryptHashData(FState->Hash, const_cast<PUCHAR>(bytes), piece, 0);
        bytes += piece;
        length -= piece;
    }
}

std::string TDigest::FinalHex() {
    return HexLower(FState->FinishRaw());
}

}  // namespace strovik::platform
