#pragma once

// The file form shared by the plan file and the activity file: a byte order
// mark and one protected string of a JSON array. Reading never loses a
// user's data: a file that cannot be decoded or is not a list is set aside
// under a new ".corrupt" name instead of being overwritten later.

#include <nlohmann/json.hpp>

#include <string>

namespace strovik {

// Moves a store file that cannot be read aside under a new ".corrupt" name
// (never over an older copy) and gives that name; empty when the move failed.
// Either outcome is logged with the store's title and why.
std::string SetAsideUnreadableFile(const std::string& path, const std::string& storeTitle,
                                   const std::string& why);

class TProtectedJsonArrayFile {
public:
    TProtectedJsonArrayFile(std::string path, std::string storeTitle);

    const std::string& Path() const { return FPath; }
    // Lock file beside the store, held by every read-modify-write of it.
    std::string LockPath() const { return FPath + ".lock"; }

    // The array in the file; an empty array for a missing, undecodable or
    // non-list file. A plain (unprotected) file is protected in place.
    // lockHeld: the caller already holds the lock of LockPath().
    nlohmann::json LoadArray(bool lockHeld) const;
    // Writes the array protected, replacing the file atomically.
    void SaveArray(const nlohmann::ordered_json& array) const;

private:
    void SetAside(const std::string& why) const;

    std::string FPath;
    std::string FStoreTitle;
};

}  // namespace strovik
