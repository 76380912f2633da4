/*
 * Turns a secret into prefixed text and back. Encoding protects the bytes, Base64-encodes the
 * result and puts the prefix in front; decoding takes these steps in reverse. The prefix alone
 * separates protected values from plain ones, so plain text that happens to begin with it is
 * treated as protected.
 */
#include "foundation/uSecureString.h"

#include "platform/Crypto.h"
#include "platform/Errors.h"
#include "platform/SecretProtector.h"
#include "platform/TextUtils.h"

namespace strovik {

bool IsProtectedString(const std::string& text) {
    return StartsWith(text, kProtectedPrefix);
}

std::string ProtectString(const std::string& plain) {
    if (plain.empty()) return {};
    std::string blob, error;
    if (!platform::MachineProtector().Protect(plain, kProtectionDescription, blob, error))
        throw EStrovikError("Gizli bilgi sifrelenemedi: " + error);
    return std::string(kProtectedPrefix) + platform::Base64Encode(blob);
}

bool TryUnprotectString(const std::string& stored, std::string& plain) {
    if (stored.empty()) {
        plain.clear();
        return true;
    }
    if (!IsProtectedString(stored)) {
        plain = stored;
        return true;
    }
    std::string encoded;
    encoded.reserve(stored.size());
    // Starts just past the prefix and drops line breaks, spaces and tabs, so a value wrapped over
    // several lines still decodes.
    for (size_t i = std::char_traits<char>::length(kProtectedPrefix); i < stored.size(); ++i) {
        const char c = stored[i];
        if (c != '\r' && c != '\n' && c != ' ' && c != '\t') encoded.push_back(c);
    }
    std::optional<std::string> blob = platform::Base64Decode(encoded);
    if (!blob || blob->empty()) return false;
    std::string result;
    if (!platform::MachineProtector().Unprotect(*blob, kProtectionDescription, result)) return false;
    // On the protected path plain is assigned only here, so a failed decode leaves the caller's
    // string as it was.
    plain = std::move(result);
    return true;
}

std::string UnprotectString(const std::string& stored) {
    std::string plain;
    if (!TryUnprotectString(stored, plain)) throw EStrovikError("Gizli bilgi okunamadi: Veri gecersiz");
    return plain;
}

}  // namespace strovik
