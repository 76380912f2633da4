/*
 * Wires the Drive client to a local emulator and guards the log against tokens. The constructor
 * starts the emulator, signs a token holder in and builds the client on both; after the test body,
 * TearDown searches the log for each token. The fault builders and DriveErrorBody describe how the
 * emulator should misbehave, and PatternBytes supplies content for transfers.
 */
#include "support/DriveTestSupport.h"

#include "foundation/uLogger.h"
#include "platform/FileSystem.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>

namespace strovik::test {

TLogToDir::TLogToDir(const std::string& dir) {
    // The log belongs to the whole process, so one left open by earlier code is closed before the
    // new folder is set.
    CloseLog();
    InitLog(dir);
}

TLogToDir::~TLogToDir() {
    CloseLog();
}

std::string TLogToDir::Text() const {
    const std::string path = GetLogFilePath();
    return !path.empty() && platform::FileExists(path) ? ReadText(path) : std::string();
}

std::string PatternBytes(int64_t size, int seed) {
    std::string bytes(static_cast<size_t>(size), '\0');
    // With seed 0, byte 65,520 is 9 and byte 65,521 is 10 + 7 = 17: the extra 7 after each 65,521
    // bytes breaks the plain 251-byte cycle.
    for (int64_t i = 0; i < size; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>(i % 251 + i / 65'521 * 7 + seed);
    return bytes;
}

emulator::TFault StatusFault(const std::string& method, const std::string& pathPrefix, int count, int status,
                             const std::string& body,
                             std::vector<std::pair<std::string, std::string>> headers) {
    emulator::TFault fault;
    fault.Method = method;
    fault.PathPrefix = pathPrefix;
    fault.Count = count;
    fault.Status = status;
    fault.Body = body;
    fault.Headers = std::move(headers);
    return fault;
}

emulator::TFault DropFault(const std::string& method, const std::string& pathPrefix, int count,
                           int64_t dropAfterBytes) {
    emulator::TFault fault;
    fault.Method = method;
    fault.PathPrefix = pathPrefix;
    fault.Count = count;
    fault.DropAfterBodyBytes = dropAfterBytes;
    return fault;
}

std::unique_ptr<TGoogleAuth> SignedInAuth(emulator::TDriveEmulator& emulator,
                                          const emulator::TTokenPair& tokens) {
    auto auth = std::make_unique<TGoogleAuth>("test-client", "test-secret", 0, false,
                                              TOAuthEndpoints{emulator.TokenUrl(), emulator.AuthUrl()});
    TTokenData data;
    data.AccessToken = tokens.AccessToken;
    data.RefreshToken = tokens.RefreshToken;
    data.ExpiresAt = platform::IncSecond(platform::Now(), tokens.ExpiresIn);
    auth->SetTokenData(data);
    return auth;
}

TDriveEmulatorTest::TDriveEmulatorTest() : FTokenPath(FDir.File("syc.dat")) {
    FEmulator.Start();
    FTokens = FEmulator.IssueTokens();
    FAuth = SignedInAuth(FEmulator, FTokens);
    FAuth->SaveTokens(FTokenPath);
    FDrive = std::make_unique<TGoogleDrive>(FAuth.get(), FEmulator.BaseUrl(), FClock);
    // Done last, so requests made during the setup do not show in the counts a test reads.
    FEmulator.ResetCounters();
}

void TDriveEmulatorTest::TearDown() {
    std::vector<std::string> secrets = FSecrets;
    secrets.push_back(FTokens.AccessToken);
    secrets.push_back(FTokens.RefreshToken);
    // A refresh during the test may have replaced the issued tokens, so the holder's present ones
    // are searched for as well.
    secrets.push_back(FAuth->TokenData().AccessToken);
    secrets.push_back(FAuth->TokenData().RefreshToken);
    const std::string log = LogText();
    if (HasFailure() || std::getenv("STROVIK_SHOW_LOG"))
        std::cerr << "--- log of the failed test ---\n" << log << "---\n";
    for (const std::string& secret : secrets) {
        // find reports an empty string at position 0, which would fail the check on any log.
        if (secret.empty()) continue;
        EXPECT_EQ(log.find(secret), std::string::npos) << "a token reached the log";
    }
}

std::string TDriveEmulatorTest::WriteLocal(const std::string& name, const std::string& content) {
    const std::string path = FDir.File(name);
    WriteText(path, content);
    return path;
}

std::string DriveErrorBody(int code, const std::string& reason, const std::string& message) {
    // A braced list of string-keyed pairs becomes an object, so array() is spelled out to make
    // "errors" a list holding one object. The message stands at both levels, the reason only in
    // the inner one.
    const nlohmann::json body = {
        {"error",
         {{"code", code},
          {"message", message},
          {"errors",
           nlohmann::json::array({{{"domain", "usageLimits"}, {"reason", reason}, {"message", message}}})}}}};
    return body.dump();
}

}  // namespace strovik::test
