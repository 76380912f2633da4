#pragma once

// Helpers shared by the core tests.

#include <functional>
#include <string>
#include <string_view>

namespace strovik::test {

// A fresh folder under the system temporary folder, removed with everything
// in it when the object goes.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    const std::string& Path() const { return FPath; }
    std::string File(std::string_view name) const;

private:
    std::string FPath;
};

std::string ReadText(const std::string& path);
void WriteText(const std::string& path, std::string_view text);

// The text of what the action raised, or "(no error)".
std::string ErrorOf(const std::function<void()>& action);

// Makes this process use a machine identity of its own for protection, so a
// test can stand in "another machine" with a second identity.
void UseMachineIdentity(const std::string& identity);

// Sets an environment variable for the life of the object.
class TScopedEnv {
public:
    TScopedEnv(std::string name, const char* value);
    ~TScopedEnv();

private:
    std::string FName;
    std::string FOld;
    bool FHadOld = false;
};

}  // namespace strovik::test
