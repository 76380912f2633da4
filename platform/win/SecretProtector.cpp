/*
 * Encrypts and decrypts secrets through the Windows data protection API, which keeps the keys
 * itself. An identity in FKey is mixed in as extra entropy, so a blob made with one opens only
 * with the same one; without it both directions pass no entropy. Protect and Unprotect lend the
 * caller's strings to the system and copy its answer out before TSystemBlob frees it.
 */
#include "platform/SecretProtector.h"

#include "platform/win/WideText.h"

#include <windows.h>
#include <dpapi.h>

namespace strovik::platform {

namespace {

// A blob the system hands out, freed with LocalFree.
struct TSystemBlob {
    DATA_BLOB Blob{0, nullptr};
    ~TSystemBlob() {
        if (Blob.pbData) ::LocalFree(Blob.pbData);
    }
};

// Copies nothing: the string must outlive the blob and stay unchanged. The cast is there because
// DATA_BLOB has no const form.
DATA_BLOB BlobOf(const std::string& bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

std::vector<std::string> TSecretProtector::DefaultIdentityPaths() {
    return {};
}

TSecretProtector TSecretProtector::FromMachine(const std::vector<std::string>&) {
    return TSecretProtector();
}

TSecretProtector TSecretProtector::FromIdentity(const std::string& identity) {
    TSecretProtector p;
    p.FKey = identity;
    return p;
}

bool TSecretProtector::Protect(const std::string& plain, const std::string& description, std::string& blob,
                               std::string& error) const {
    DATA_BLOB input = BlobOf(plain);
    DATA_BLOB entropy = BlobOf(FKey);
    TSystemBlob output;
    // The machine flag binds the blob to this computer instead of one account, and the other makes
    // the call fail where it would otherwise prompt.
    if (!::CryptProtectData(&input, win::Widen(description).c_str(), FKey.empty() ? nullptr : &entropy,
                            nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN,
                            &output.Blob)) {
        error = win::WindowsErrorText(::GetLastError());
        return false;
    }
    blob.assign(reinterpret_cast<const char*>(output.Blob.pbData), output.Blob.cbData);
    return true;
}

bool TSecretProtector::Unprotect(const std::string& blob, const std::string&, std::string& plain) const {
    DATA_BLOB input = BlobOf(blob);
    DATA_BLOB entropy = BlobOf(FKey);
    TSystemBlob output;
    if (blob.empty() || !::CryptUnprotectData(&input, nullptr, FKey.empty() ? nullptr : &entropy, nullptr,
                                              nullptr, CRYPTPROTECT_UI_FORBIDDEN, &output.Blob))
        return false;
    // The plain text is wiped before the destructor hands the buffer back.
    plain.assign(reinterpret_cast<const char*>(output.Blob.pbData), output.Blob.cbData);
    ::SecureZeroMemory(output.Blob.pbData, output.Blob.cbData);
    return true;
}

}  // namespace strovik::platform
