/*
 * Holds small helpers that tests use for files, errors and settings of the process. TTempDir and
 * TScopedEnv make a change when built and take it back when destroyed, while the locale and the
 * machine identity are set for the whole process and stay until set again.
 */
#include "support/TestSupport.h"

#include "platform/Environment.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/SecretProtector.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace strovik::test {

namespace {

// The tests run under the locale of the environment, as both programs do, so
// a run under the users' locale (tr_TR.UTF-8) checks what they will see.
class TProcessLocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override { platform::InitProcessLocale(); }
};

// The initialiser does the work: it registers the environment as the program starts, and
// GoogleTest then owns and deletes the object.
[[maybe_unused]] const auto* const kProcessLocale =
    ::testing::AddGlobalTestEnvironment(new TProcessLocaleEnvironment);

}  // namespace

TTempDir::TTempDir() : FPath(platform::CreatePrivateTempDir(platform::GetTempDir(), "strovik-test-")) {}

TTempDir::~TTempDir() {
    platform::RemoveDirectoryTree(FPath);
}

std::string TTempDir::File(std::string_view name) const {
    return platform::JoinPath(FPath, name);
}

std::string ReadText(const std::string& path) {
    return platform::ReadFileToString(path);
}

void WriteText(const std::string& path, std::string_view text) {
    platform::WriteFilePlain(path, text, 0644);
}

// Catches only what derives from std::exception; anything else passes on to the caller.
std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

void UseMachineIdentity(const std::string& identity) {
    platform::SetMachineProtector(platform::TSecretProtector::FromIdentity(identity));
}

// FHadOld tells a variable that was empty from one that was not set. The old text is copied, since
// setenv may invalidate what getenv returned. A null value unsets the variable meanwhile.
TScopedEnv::TScopedEnv(std::string name, const char* value) : FName(std::move(name)) {
    if (const char* old = std::getenv(FName.c_str())) {
        FOld = old;
        FHadOld = true;
    }
    if (value)
        ::setenv(FName.c_str(), value, 1);
    else
        ::unsetenv(FName.c_str());
}

TScopedEnv::~TScopedEnv() {
    if (FHadOld)
        ::setenv(FName.c_str(), FOld.c_str(), 1);
    else
        ::unsetenv(FName.c_str());
}

}  // namespace strovik::test
