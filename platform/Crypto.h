#pragma once

// Encodings, hashes and randomness; the hashes and randomness come from the
// system's provider (libcrypto on Linux, BCrypt on Windows).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace strovik::platform {

// Standard Base64 with padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// Strict decoding of standard Base64 (padding required when the length
// demands it); nullopt on any invalid character or length.
std::optional<std::string> Base64Decode(std::string_view text);
// Base64url without padding (PKCE challenge).
std::string Base64UrlEncode(std::string_view bytes);

// Cryptographically strong random bytes; raises std::runtime_error on failure.
std::string RandomBytes(size_t count);
// A new random GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::string NewGuidString();

std::string Sha256(std::string_view bytes);  // 32 raw bytes
std::string HexLower(std::string_view bytes);

enum class THashAlgorithm { Md5, Sha256 };

// Incremental digest for checksums of streamed content.
class TDigest {
public:
    explicit TDigest(THashAlgorithm algorithm);
    // A copy goes on from the state the original has reached.
    TDigest(const TDigest& other);
    TDigest& operator=(const TDigest& other);
    TDigest(TDigest&& other) noexcept;
    TDigest& operator=(TDigest&& other) noexcept;
    ~TDigest();

    void Update(const void* data, size_t length);
    // The digest as lower-case hex digits (32 for MD5, 64 for SHA-256); the
    // object is spent afterwards.
    std::string FinalHex();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};

class TMd5 : public TDigest {
public:
    TMd5() : TDigest(THashAlgorithm::Md5) {}
};

// MD5 of a whole file (a backup source: a link at path is followed), read
// in pieces; raises EFOpenError or EReadError.
std::string Md5OfFileHex(const std::string& path);

}  // namespace strovik::platform
