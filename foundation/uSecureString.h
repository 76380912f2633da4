#pragma once

// The protected-value codec shared by every store of the system: "dpapi:"
// followed by the Base64 of the machine-scope protection of the UTF-8 text.

#include <string>

namespace strovik {

inline constexpr const char* kProtectedPrefix = "dpapi:";
inline constexpr const char* kProtectionDescription = "KoviraCloudBackupPlanSecret";

// True when the text begins with "dpapi:" (case-sensitive).
bool IsProtectedString(const std::string& text);
// The protected form of plain; empty in, empty out. Raises EStrovikError
// "Gizli bilgi sifrelenemedi: " + the system's text when protection fails.
std::string ProtectString(const std::string& plain);
// Never raises. Text without the prefix is returned unchanged as plain.
bool TryUnprotectString(const std::string& stored, std::string& plain);
// Raises EStrovikError "Gizli bilgi okunamadi: Veri gecersiz" when the value
// cannot be decoded.
std::string UnprotectString(const std::string& stored);

}  // namespace strovik
