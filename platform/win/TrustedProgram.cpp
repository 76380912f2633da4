#include "platform/TrustedProgram.h"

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

// The path with every link and junction followed; empty when it leads nowhere.
std::string FinalPath(const std::string& path) {
    const HANDLE file = ::CreateFileW(win::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length =
        ::GetFinalPathNameByHandleW(file, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    if (length >= buffer.size()) {
        buffer.resize(length);
        length = ::GetFinalPathNameByHandleW(file, buffer.data(), DWORD(buffer.size()), FILE_NAME_NORMALIZED);
    }
    ::CloseHandle(file);
    if (length == 0 || length >= buffer.size()) return {};
    buffer.resize(length);
    // "\\?\C:\..." for a drive, "\\?\UNC\server\..." for a share.
    if (buffer.starts_with(L"\\\\?\\UNC\\"))
        buffer = L"\\\\" + buffer.substr(8);
    else if (buffer.starts_with(L"\\\\?\\"))
        buffer = buffer.substr(4);
    return win::Narrow(buffer);
}

}  // namespace

TProgramCheck CheckRootOwnedProgram(const std::string& path) {
    TProgramCheck check;
    check.ResolvedPath = FinalPath(path);
    if (check.ResolvedPath.empty()) {
        check.Trust = TProgramTrust::Missing;
        check.Offender = path;
        return check;
    }
    const std::string::size_type separator = check.ResolvedPath.find_last_of("\\/");
    std::string folder = check.ResolvedPath.substr(0, separator);
    if (folder.size() == 2 && folder[1] == ':') folder += '\\';  // "C:" alone is the drive's current folder
    for (const std::string& entry : {check.ResolvedPath, folder}) {
        check.Trust = EntryTrust(entry);
        if (check.Trust != TProgramTrust::Trusted) {
            check.Offender = entry;
            return check;
        }
    }
    return check;
}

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
