#include "platform/Crypto.h"

#include "platform/FileSystem.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace strovik::platform {

std::string Base64Encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

static int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only at the very end, in the last two places.
                if (i + 4 != text.size() || k < 2) return std::nullopt;
                v[k] = 0;
                ++pad;
            } else {
                if (pad > 0) return std::nullopt;
                v[k] = Base64Value(c);
                if (v[k] < 0) return std::nullopt;
            }
        }
        const uint32_t triple = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                                (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
        out.push_back(static_cast<char>((triple >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((triple >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(triple & 0xFF));
    }
    return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
    std::string s = Base64Encode(bytes);
    for (char& c : s) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (!s.empty() && s.back() == '=') s.pop_back();
    return s;
}

std::string RandomBytes(size_t count) {
    std::string out(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
        throw std::runtime_error("Rastgele veri uretilemedi");
    return out;
}

std::string NewGuidString() {
    std::string b = RandomBytes(16);
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
                  u[14], u[15]);
    return buf;
}

std::string Sha256(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

std::string HexLower(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

struct TDigest::TState {
    EVP_MD_CTX* Context = EVP_MD_CTX_new();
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

TDigest& TDigest::operator=(const TDigest& other) {
    if (this != &other) *this = TDigest(other);
    return *this;
}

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

std::string Md5OfFileHex(const std::string& path) {
    TInputFile file(path, TLinkAtName::Follow);
    TMd5 md5;
    std::vector<char> buffer(1 << 20);
    int64_t offset = 0;
    for (;;) {
        size_t n = file.ReadAt(offset, buffer.data(), buffer.size());
        if (n == 0) break;
        md5.Update(buffer.data(), n);
        offset += static_cast<int64_t>(n);
    }
    return md5.FinalHex();
}

}  // namespace strovik::platform
