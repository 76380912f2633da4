/*
 * Turns a machine identity into an AES key and uses it to seal and open small secrets. A protector
 * is made either from the identity files or from a given identity; both ways end in the same key
 * derivation, and an empty key marks a protector that refuses every operation. Protect writes a
 * self-contained blob that Unprotect takes apart by fixed offsets, so the two must agree on
 * layout, sizes and the order of cipher calls. Neither changes the protector, and both touch the
 * caller's result only after the cipher has succeeded.
 */
#include "platform/SecretProtector.h"

#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <cerrno>
#include <fstream>

namespace strovik::platform {

namespace {

// Unprotect refuses a blob with another first byte, so a change of layout needs a new value here.
constexpr unsigned char kBlobVersion = 1;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// Goes into the derivation, so changing even one character gives another key and leaves existing
// blobs unreadable.
constexpr const char* kKeyInfo = "Strovik machine-scope secret v1";

std::string DeriveKey(const std::string& identity) {
    std::string key(32, '\0');
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    size_t length = key.size();
    // The chain stops at the first failing step, a null context included; the digest, input key
    // and info must be set before the derive call.
    bool ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
              EVP_PKEY_CTX_set1_hkdf_key(ctx, reinterpret_cast<const unsigned char*>(identity.data()),
                                         static_cast<int>(identity.size())) > 0 &&
              EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(kKeyInfo),
                                          static_cast<int>(std::char_traits<char>::length(kKeyInfo))) > 0 &&
              EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(key.data()), &length) > 0;
    EVP_PKEY_CTX_free(ctx);
    return ok ? key : std::string();
}

// Frees the context on each return path. A copy would free the same handle twice, so keep it a
// plain local.
struct TCipherContext {
    EVP_CIPHER_CTX* Handle = EVP_CIPHER_CTX_new();
    ~TCipherContext() { EVP_CIPHER_CTX_free(Handle); }
};

}  // namespace

std::vector<std::string> TSecretProtector::DefaultIdentityPaths() {
    return {"/etc/machine-id", "/var/lib/dbus/machine-id"};
}

TSecretProtector TSecretProtector::FromMachine(const std::vector<std::string>& identityPaths) {
    // Stands for the case of an empty path list; otherwise the reason kept is that of the last
    // file tried.
    int lastError = ENOENT;
    for (const std::string& path : identityPaths) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            lastError = errno ? errno : ENOENT;
            continue;
        }
        std::string identity((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Without trimming, a line break at the end of the file would become part of the key
        // material.
        identity = Trim(identity);
        if (identity.empty()) {
            lastError = ENODATA;
            continue;
        }
        return FromIdentity(identity);
    }
    TSecretProtector p;
    p.FError = SystemErrorText(lastError);
    return p;
}

TSecretProtector TSecretProtector::FromIdentity(const std::string& identity) {
    TSecretProtector p;
    p.FKey = DeriveKey(identity);
    if (p.FKey.empty()) p.FError = "Anahtar turetilemedi";
    return p;
}

bool TSecretProtector::Protect(const std::string& plain, const std::string& description, std::string& blob,
                               std::string& error) const {
    if (FKey.empty()) {
        error = FError;
        return false;
    }
    std::string nonce;
    try {
        // Drawn anew for each call, because GCM loses its protection when a nonce repeats under
        // one key; equal secrets therefore give different blobs.
        nonce = RandomBytes(kNonceSize);
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    TCipherContext ctx;
    std::string cipher(plain.size(), '\0');
    std::string tag(kTagSize, '\0');
    int len = 0, total = 0;
    auto u = [](std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); };
    auto c = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    // The cipher is chosen first, then the nonce length, and only then are key and nonce loaded.
    // The update without an output buffer feeds the description into the tag without storing it in
    // the blob.
    bool ok =
        ctx.Handle && EVP_EncryptInit_ex(ctx.Handle, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.Handle, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.Handle, nullptr, nullptr, c(FKey), c(nonce)) == 1 &&
        EVP_EncryptUpdate(ctx.Handle, nullptr, &len, c(description), static_cast<int>(description.size())) ==
            1 &&
        EVP_EncryptUpdate(ctx.Handle, u(cipher), &len, c(plain), static_cast<int>(plain.size())) == 1;
    total = len;
    // The tag exists only after the final step, so it is fetched last.
    ok = ok && EVP_EncryptFinal_ex(ctx.Handle, u(cipher) + total, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.Handle, EVP_CTRL_GCM_GET_TAG, kTagSize, u(tag)) == 1;
    if (!ok) {
        error = "Sifreleme basarisiz";
        return false;
    }
    // The blob is 29 bytes longer than the secret: a 5-byte secret gives 1 + 12 + 5 + 16 = 34
    // bytes.
    blob.clear();
    blob.push_back(static_cast<char>(kBlobVersion));
    blob += nonce;
    blob += cipher;
    blob += tag;
    return true;
}

bool TSecretProtector::Unprotect(const std::string& blob, const std::string& description,
                                 std::string& plain) const {
    // The size test comes before the cutting below, whose subtraction would wrap around on a
    // shorter blob. Exactly 29 bytes is allowed and means an empty secret.
    if (FKey.empty() || blob.size() < 1 + kNonceSize + kTagSize ||
        static_cast<unsigned char>(blob[0]) != kBlobVersion)
        return false;
    const std::string nonce = blob.substr(1, kNonceSize);
    const std::string cipher = blob.substr(1 + kNonceSize, blob.size() - 1 - kNonceSize - kTagSize);
    std::string tag = blob.substr(blob.size() - kTagSize);
    TCipherContext ctx;
    std::string out(cipher.size(), '\0');
    int len = 0;
    auto c = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    // Mirrors the calls in Protect; the same description must be fed in before the ciphertext, or
    // the tag will not match.
    bool ok =
        ctx.Handle && EVP_DecryptInit_ex(ctx.Handle, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.Handle, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.Handle, nullptr, nullptr, c(FKey), c(nonce)) == 1 &&
        EVP_DecryptUpdate(ctx.Handle, nullptr, &len, c(description), static_cast<int>(description.size())) ==
            1 &&
        EVP_DecryptUpdate(ctx.Handle, reinterpret_cast<unsigned char*>(out.data()), &len, c(cipher),
                          static_cast<int>(cipher.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.Handle, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1;
    int finalLen = 0;
    // Here the tag is compared. Until this succeeds the decrypted bytes are unverified, so they
    // stay in the local buffer.
    ok = ok &&
         EVP_DecryptFinal_ex(ctx.Handle, reinterpret_cast<unsigned char*>(out.data()) + len, &finalLen) == 1;
    if (!ok) return false;
    out.resize(static_cast<size_t>(len + finalLen));
    plain = std::move(out);
    return true;
}

}  // namespace strovik::platform
