#pragma once

// The emulated OAuth 2.0 side: the authorisation page (which consents at
// once), the token endpoint with the authorisation-code grant (PKCE checked)
// and the refresh grant, and the check of the access tokens that Drive
// requests carry. Tokens are kept only as SHA-256 digests.

#include "tools/drive-emulator/TokenPair.h"

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

namespace strovik::emulator {

using TParams = std::multimap<std::string, std::string>;

struct TOAuthAnswer {
    int Status = 200;
    nlohmann::json Body;
};

struct TAuthorizeAnswer {
    int Status = 302;
    std::string Location;   // the redirect, for 302
    std::string ErrorText;  // the page text, otherwise
};

class TOAuthAuthority {
public:
    // persistPath: a file that keeps the refresh tokens across restarts; empty for none.
    TOAuthAuthority(std::string clientId, std::string clientSecret, int accessLifetimeSeconds,
                    std::string persistPath);

    TTokenPair Issue();
    bool IsAccessTokenValid(const std::string& token) const;
    void ExpireAccessTokens();
    void RevokeRefreshToken(const std::string& refreshToken);

    TAuthorizeAnswer Authorize(const TParams& query);
    TOAuthAnswer Token(const TParams& form);

private:
    struct TCode {
        std::string RedirectUri, Challenge, ChallengeMethod, Scope;
        std::chrono::steady_clock::time_point Expires;
    };
    using TClock = std::chrono::steady_clock;

    std::string NewAccessTokenLocked();
    std::string NewRefreshTokenLocked(const std::string& scope);
    void SaveLocked() const;
    void Load();

    const std::string FClientId, FClientSecret;
    const int FLifetimeSeconds;
    const std::string FPersistPath;
    mutable std::mutex FMutex;
    std::unordered_map<std::string, TClock::time_point> FAccess;  // digest -> expiry
    std::unordered_map<std::string, std::string> FRefresh;        // digest -> scope
    std::unordered_map<std::string, TCode> FCodes;                // code -> its request
};

}  // namespace strovik::emulator
