/*
 * Turns bytes into text forms and back, makes GUIDs and hashes whole files, using only portable
 * code. RandomBytes and the rest of TDigest, on which the GUID and file functions build, come from
 * the system-bound part.
 */
#include "platform/Crypto.h"

// The part of platform/Crypto.h that is the same on every system.

#include "platform/FileSystem.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace strovik::platform {

// Packs three bytes into 24 bits and emits four 6-bit digits. The single byte "M" (0x4D) gives
// 0x4D0000, digits 19 and 16, hence "TQ==".
std::string Base64Encode(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t triple = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (left > 1) triple |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (left > 2) triple |= static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(alphabet[(triple >> 18) & 0x3F]);
        out.push_back(alphabet[(triple >> 12) & 0x3F]);
        out.push_back(left > 1 ? alphabet[(triple >> 6) & 0x3F] : '=');
        out.push_back(left > 2 ? alphabet[triple & 0x3F] : '=');
    }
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
    // Empty text passes this test and decodes to an empty string, not to nullopt.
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
                // Zero bits stand in for the padding; pad then decides how many bytes are real.
                // "TQ==" has two pads and gives one byte, 0x4D.
                v[k] = 0;
                ++pad;
            } else {
                // Refuses a digit after padding, as in "TQ=A".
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

std::string NewGuidString() {
    std::string b = RandomBytes(16);
    // Keeps the random low half and fixes the high one: 0xAB becomes 0x4B.
    b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // Read as unsigned, since a negative char would be widened and print more than two digits.
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    // The text takes 38 characters plus the terminator.
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
                  u[14], u[15]);
    return buf;
}

std::string HexLower(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a negative char would index before the start of digits.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

TDigest& TDigest::operator=(const TDigest& other) {
    // The copy is complete before it is moved in, so a failed copy leaves this digest unchanged.
    // The temporary selects the move assignment, so this does not call itself.
    if (this != &other) *this = TDigest(other);
    return *this;
}

std::string Md5OfFileHex(const std::string& path) {
    TInputFile file(path, TLinkAtName::Follow);
    TMd5 md5;
    // One buffer of 1 MiB is reused, so memory use does not grow with the file.
    std::vector<char> buffer(1 << 20);
    int64_t offset = 0;
    for (;;) {
        size_t n = file.ReadAt(offset, buffer.data(), buffer.size());
        if (n == 0) break;
        md5.Update(buffer.data(), n);
        // Advances by what was really read, so a short read leaves no gap; only a read of 0 bytes
        // ends the loop.
        offset += static_cast<int64_t>(n);
    }
    return md5.FinalHex();
}

}  // namespace strovik::platform
