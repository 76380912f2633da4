#pragma once

// Machine-scope protection of secrets: any account of this machine can
// unprotect what another account protected; another machine cannot.
// AES-256-GCM with a key derived by HKDF-SHA256 from the machine identity.
// Blob: version byte, 12-byte nonce, ciphertext, 16-byte tag; the description
// text is bound as associated data.
// On Windows the system's own data protection does it at machine scope
// (CryptProtectData with CRYPTPROTECT_LOCAL_MACHINE, no entropy; the
// description goes into the blob); the identity files are not read there,
// and a protector for a given identity adds it as entropy, so that tests can
// still stand in another machine.

#include <memory>
#include <string>
#include <vector>

namespace strovik::platform {

class TSecretProtector {
public:
    // Reads the machine identity from the first readable file of the list
    // (by default /etc/machine-id, then /var/lib/dbus/machine-id). When none
    // can be read, the protector fails every operation with the system's text.
    static TSecretProtector FromMachine(
        const std::vector<std::string>& identityPaths = DefaultIdentityPaths());
    // A protector for a given identity (tests stand in another machine with it).
    static TSecretProtector FromIdentity(const std::string& identity);
    static std::vector<std::string> DefaultIdentityPaths();

    // False with the system's text in error when no machine identity is known
    // or encryption fails.
    bool Protect(const std::string& plain, const std::string& description, std::string& blob,
                 std::string& error) const;
    // False when the blob is malformed, was made elsewhere, or was altered.
    bool Unprotect(const std::string& blob, const std::string& description, std::string& plain) const;

private:
    std::string FKey;    // 32 bytes; empty when no identity was found
    std::string FError;  // why there is no key
};

// The protector of this process, made from the machine identity on first use
// (a copy, so a replacement by a test never pulls it from under a caller).
TSecretProtector MachineProtector();
// Replaces the process's protector (tests: another machine, no identity).
void SetMachineProtector(const TSecretProtector& protector);

}  // namespace strovik::platform
