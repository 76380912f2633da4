#include "platform/TrustedProgram.h"

#include "platform/TrustedProgramCommon.h"
#include "platform/win/WideText.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <array>
#include <string_view>

namespace strovik::platform {

namespace {

// The accounts a program under Program Files belongs to: what only they may
// change, an administrator's service may run.
bool IsSystemAccount(PSID sid) {
    static const std::array<WELL_KNOWN_SID_TYPE, 2> kKnown = {WinBuiltinAdministratorsSid, WinLocalSystemSid};
    for (const WELL_KNOWN_SID_TYPE type : kKnown)
        if (::IsWellKnownSid(sid, type)) return true;
    // NT SERVICE\TrustedInstaller, which owns what Windows itself installs.
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return false;
    const bool installer =
        std::wstring_view(text) == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
    ::LocalFree(text);
    return installer;
}

// Any right that changes the file or folder, its contents or its rights.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                        FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                        WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

}  // namespace

namespace detail {

// Trusted when the entry's owner is a system account and its access list
// lets no other account change it. Denying entries are not weighed: an
// entry that allows is enough to refuse.
TProgramTrust EntryTrust(const std::string& path) {
    PSID owner = nullptr;
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = win::Widen(path);
    if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                &access, nullptr, &descriptor) != ERROR_SUCCESS)
        return TProgramTrust::Missing;
    TProgramTrust trust = TProgramTrust::Trusted;
    if (!owner || !IsSystemAccount(owner)) {
        trust = TProgramTrust::ForeignOwner;
    } else if (!access) {
        trust = TProgramTrust::OpenToWriting;  // no access list: everyone may do anything
    } else {
        for (DWORD index = 0; index < access->AceCount && trust == TProgramTrust::Trusted; ++index) {
            void* entry = nullptr;
            if (!::GetAce(access, index, &entry)) continue;
            const ACE_HEADER* header = static_cast<const ACE_HEADER*>(entry);
            // Entries only for what the folder will hold do not apply to it.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
            const ACCESS_ALLOWED_ACE* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & kChangingRights) != 0 && !IsSystemAccount(sid))
                trust = TProgramTrust::OpenToWriting;
        }
    }
    ::LocalFree(descriptor);
    return trust;
}

std::string ProgramFolder(const std::string& resolvedPath) {
    std::string folder = resolvedPath.substr(0, resolvedPath.find_last_of("\\/"));
    if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // "C:" alone is the drive's current folder
    return folder;
}

}  // namespace detail

const char* TrustedProgramRule() {
    return "Servis yonetici haklariyla calisirken program ve klasoru Administrators, SYSTEM veya "
           "TrustedInstaller hesabina ait olmali, baska hesaplar degistirememeli.";
}

bool RunningAsRoot() {
    // The service (SYSTEM) and an elevated administrator: a token whose
    // Administrators group is in force, not only there to deny.
    std::array<BYTE, SECURITY_MAX_SID_SIZE> sid{};
    DWORD size = DWORD(sid.size());
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.data(), &size)) return false;
    BOOL member = FALSE;
    return ::CheckTokenMembership(nullptr, sid.data(), &member) && member;
}

}  // namespace strovik::platform
