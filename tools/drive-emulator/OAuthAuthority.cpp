/*
 * Plays the OAuth server for one client: Authorize hands out a short-lived code through a
 * redirect, and Token exchanges that code, or later a refresh token, for an access token. Issue
 * makes a token pair without that exchange. FMutex guards the codes and both token maps; methods
 * ending in Locked expect the caller to hold it. Tokens are kept as digests, and the refresh
 * tokens are also written to disk when a path is set, so they outlive a restart while codes and
 * access tokens do not.
 */
#include "tools/drive-emulator/OAuthAuthority.h"

#include "tools/drive-emulator/DriveStore.h"

#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/TextUtils.h"

#include <httplib.h>

namespace strovik::emulator {

namespace {

constexpr std::string_view kDefaultScope = "https://www.googleapis.com/auth/drive.file";
constexpr auto kCodeLifetime = std::chrono::minutes(10);

// Tokens are stored and looked up by this hash, so neither the maps nor the saved file hold a
// usable token.
std::string Digest(const std::string& token) {
    return platform::HexLower(platform::Sha256(token));
}

// A missing parameter and an empty one look the same to the callers.
std::string Param(const TParams& params, const std::string& name) {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Desktop programs may only ask for a loopback redirect.
bool IsLoopbackRedirect(const std::string& uri) {
    for (std::string_view host : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        if (!StartsText(host, uri)) continue;
        // The host must end here or go on with a port or a path; otherwise a longer host name that
        // merely begins with "localhost" would pass.
        if (uri.size() == host.size() || uri[host.size()] == ':' || uri[host.size()] == '/') return true;
    }
    return false;
}

bool IsPkceVerifier(const std::string& verifier) {
    // These are the PKCE limits on a verifier; 32 random bytes in unpadded base64url give exactly
    // the minimum of 43 characters.
    if (verifier.size() < 43 || verifier.size() > 128) return false;
    for (char c : verifier) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == '_' || c == '~';
        if (!ok) return false;
    }
    return true;
}

TOAuthAnswer Error(int status, const std::string& error, const std::string& description) {
    return {status, {{"error", error}, {"error_description", description}}};
}

// Unknown, expired and already used codes, a wrong verifier and unknown refresh tokens share this
// answer, so the client cannot tell them apart.
TOAuthAnswer InvalidGrant() {
    return Error(400, "invalid_grant", "Token has been expired or revoked.");
}

}  // namespace

TOAuthAuthority::TOAuthAuthority(std::string clientId, std::string clientSecret, int accessLifetimeSeconds,
                                 std::string persistPath)
    : FClientId(std::move(clientId)),
      FClientSecret(std::move(clientSecret)),
      FLifetimeSeconds(accessLifetimeSeconds),
      FPersistPath(std::move(persistPath)) {
    Load();
}

std::string TOAuthAuthority::NewAccessTokenLocked() {
    std::string token = "ya29." + RandomId(80);
    FAccess[Digest(token)] = TClock::now() + std::chrono::seconds(FLifetimeSeconds);
    return token;
}

// The scope is kept with the digest because a later refresh has to report it. The save comes
// before the token is returned, so with a path set a client does not get a token that a restart
// would forget.
std::string TOAuthAuthority::NewRefreshTokenLocked(const std::string& scope) {
    std::string token = "1//" + RandomId(60);
    FRefresh[Digest(token)] = scope;
    SaveLocked();
    return token;
}

TTokenPair TOAuthAuthority::Issue() {
    std::lock_guard lock(FMutex);
    TTokenPair pair;
    pair.AccessToken = NewAccessTokenLocked();
    pair.RefreshToken = NewRefreshTokenLocked(std::string(kDefaultScope));
    pair.ExpiresIn = FLifetimeSeconds;
    return pair;
}

bool TOAuthAuthority::IsAccessTokenValid(const std::string& token) const {
    std::lock_guard lock(FMutex);
    const auto it = FAccess.find(Digest(token));
    // The expiry moment itself already counts as expired.
    return it != FAccess.end() && TClock::now() < it->second;
}

// Refresh tokens stay, so a client can get a new access token through Token.
void TOAuthAuthority::ExpireAccessTokens() {
    std::lock_guard lock(FMutex);
    FAccess.clear();
}

// Access tokens issued earlier keep working until they expire; an unknown token changes nothing.
void TOAuthAuthority::RevokeRefreshToken(const std::string& refreshToken) {
    std::lock_guard lock(FMutex);
    FRefresh.erase(Digest(refreshToken));
    SaveLocked();
}

// A wrong client, redirect or scope is answered with a page of text, because an address that has
// not passed the check must not be redirected to. Later errors travel in the redirect's query.
TAuthorizeAnswer TOAuthAuthority::Authorize(const TParams& query) {
    if (Param(query, "client_id") != FClientId) {
        return {401, {}, "Error 401: invalid_client\nThe OAuth client was not found."};
    }
    const std::string redirect = Param(query, "redirect_uri");
    if (!IsLoopbackRedirect(redirect)) {
        return {400, {}, "Error 400: redirect_uri_mismatch"};
    }
    const std::string scope = Param(query, "scope");
    if (scope.empty()) return {400, {}, "Error 400: invalid_request\nMissing required parameter: scope"};

    // A redirect that already has a query is extended: "/cb?x=1" becomes "/cb?x=1&code=...".
    std::string location = redirect + (redirect.find('?') == std::string::npos ? "?" : "&");
    const std::string state = Param(query, "state");
    const std::string method = Param(query, "code_challenge_method");
    if (Param(query, "response_type") != "code") {
        location += "error=unsupported_response_type";
    } else if (!method.empty() && method != "S256" && method != "plain") {
        location += "error=invalid_request";
    } else {
        std::string code = "4/0A" + RandomId(60);
        TCode request;
        // Token compares this with the redirect_uri of the exchange, character for character.
        request.RedirectUri = redirect;
        request.Challenge = Param(query, "code_challenge");
        // Without a method Google takes the challenge as plain text.
        request.ChallengeMethod = method.empty() ? "plain" : method;
        request.Scope = scope;
        request.Expires = TClock::now() + kCodeLifetime;
        {
            std::lock_guard lock(FMutex);
            FCodes[code] = std::move(request);
        }
        location += "code=" + httplib::detail::encode_query_param(code) +
                    "&scope=" + httplib::detail::encode_query_param(scope);
    }
    // The state goes back on success and on error alike, so the client can match the answer to its
    // request.
    if (!state.empty()) location += "&state=" + httplib::detail::encode_query_param(state);
    return {302, location, {}};
}

TOAuthAnswer TOAuthAuthority::Token(const TParams& form) {
    // This check precedes the code lookup, so a request with wrong client credentials does not use
    // up the code.
    if (Param(form, "client_id") != FClientId || Param(form, "client_secret") != FClientSecret) {
        return Error(401, "invalid_client", "Unauthorized");
    }
    const std::string grantType = Param(form, "grant_type");
    // Held for the whole exchange, so of two requests with the same code just one can find it.
    std::lock_guard lock(FMutex);
    if (grantType == "authorization_code") {
        const auto it = FCodes.find(Param(form, "code"));
        if (it == FCodes.end()) return InvalidGrant();
        // A code is good for one exchange, right or wrong.
        const TCode request = it->second;
        // The request was copied above because erasing destroys the stored one. Erasing before the
        // checks means that a wrong redirect or verifier also spends the code.
        FCodes.erase(it);
        if (TClock::now() >= request.Expires) return InvalidGrant();
        if (Param(form, "redirect_uri") != request.RedirectUri) {
            return Error(400, "redirect_uri_mismatch", "Bad Request");
        }
        // A code asked for without a challenge needs no verifier.
        if (!request.Challenge.empty()) {
            const std::string verifier = Param(form, "code_verifier");
            if (!IsPkceVerifier(verifier)) return InvalidGrant();
            // For S256 the challenge is the base64url form of the verifier's raw SHA-256 digest,
            // not of its hex text; for plain it is the verifier itself.
            const std::string expected = request.ChallengeMethod == "S256"
                                             ? platform::Base64UrlEncode(platform::Sha256(verifier))
                                             : verifier;
            if (expected != request.Challenge) return InvalidGrant();
        }
        return {200,
                {{"access_token", NewAccessTokenLocked()},
                 {"expires_in", FLifetimeSeconds},
                 {"refresh_token", NewRefreshTokenLocked(request.Scope)},
                 {"scope", request.Scope},
                 {"token_type", "Bearer"}}};
    }
    // The refresh token is neither replaced nor used up, so the answer carries none and the client
    // goes on using the one it has.
    if (grantType == "refresh_token") {
        const auto it = FRefresh.find(Digest(Param(form, "refresh_token")));
        if (it == FRefresh.end()) return InvalidGrant();
        return {200,
                {{"access_token", NewAccessTokenLocked()},
                 {"expires_in", FLifetimeSeconds},
                 {"scope", it->second},
                 {"token_type", "Bearer"}}};
    }
    return Error(400, "unsupported_grant_type", "Invalid grant_type: " + grantType);
}

// Rewrites the full set on each change; the atomic write keeps a reader from seeing half a file.
// Without a path nothing is saved.
void TOAuthAuthority::SaveLocked() const {
    if (FPersistPath.empty()) return;
    nlohmann::json refresh = nlohmann::json::object();
    for (const auto& [digest, scope] : FRefresh) refresh[digest] = scope;
    platform::WriteFileAtomic(FPersistPath, nlohmann::json{{"refreshTokenDigests", refresh}}.dump(),
                              platform::kPrivateFileMode);
}

void TOAuthAuthority::Load() {
    if (FPersistPath.empty() || !platform::FileExists(FPersistPath)) return;
    // A missing file means an empty start, but a malformed one raises, and the constructor fails
    // with it.
    const auto saved = nlohmann::json::parse(platform::ReadFileToString(FPersistPath));
    for (const auto& [digest, scope] : saved.at("refreshTokenDigests").items()) {
        FRefresh[digest] = scope.get<std::string>();
    }
}

}  // namespace strovik::emulator
