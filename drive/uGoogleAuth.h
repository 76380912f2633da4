#pragma once

// OAuth 2.0 tokens of one Google account: hands out a valid access token,
// renews it with the refresh token, keeps the token cache file (syc.dat) that
// both programs share, and runs the interactive sign-in with PKCE.

#include "foundation/uAppConfig.h"
#include "platform/DateTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace strovik {

namespace platform {
class THttpClient;
}

struct TTokenData {
    std::string AccessToken;
    std::string RefreshToken;
    TDateTime ExpiresAt = 0;  // local time; 0 when not set
    // The address of the Google account the tokens belong to, as Drive named
    // it at the sign-in; empty in caches written before it was kept.
    std::string Account = {};
};

// What the sign-in needs from the program around it: the desktop manager
// answers with the browser, a message box and the clipboard; a terminal with
// its standard streams; tests with scripted answers.
class IAuthPrompt {
public:
    virtual ~IAuthPrompt() = default;
    // Opens the address in the user's browser. It is a one-time page of the
    // loopback listener, so it may stand on a command line that every
    // account of the machine can read.
    virtual void OpenUrl(const std::string& url) = 0;
    // The sign-in address itself, with the state and the PKCE challenge, for
    // the user's own eyes (a terminal prints it for a browser on another
    // computer); it never goes on a command line.
    virtual void ShowSignInAddress(const std::string& url) { (void)url; }
    // A modal message with one OK button; returns when the user closed it.
    virtual void ShowMessage(const std::string& text) = 0;
    // The text the user copied (the callback address or the bare code).
    virtual std::string GetClipboardText() = 0;
    // A prompt that can take the pasted text while the browser may still
    // come back to the loopback address (a terminal) starts reading it here
    // and hands each piece to pasted, from any thread, until
    // StopPasteReading returns; the sign-in then takes whichever comes
    // first. False (the default): the copy instruction is shown and
    // GetClipboardText asked afterwards.
    virtual bool StartPasteReading(std::function<void(const std::string& text)> pasted) {
        (void)pasted;
        return false;
    }
    virtual void StopPasteReading() {}
};

struct TOAuthEndpoints {
    std::string TokenUrl = kDefaultOAuthTokenUrl;
    std::string AuthUrl = kDefaultOAuthAuthUrl;
    // Drive, asked after the sign-in which account was connected.
    std::string DriveApiUrl = kDefaultDriveApiUrl;
};

// The endpoints the configuration names.
TOAuthEndpoints OAuthEndpointsOf(const TAppConfig& config);

class TGoogleAuth {
public:
    TGoogleAuth(std::string clientID, std::string clientSecret, int32_t port, bool interactiveMessages,
                TOAuthEndpoints endpoints = {});
    ~TGoogleAuth();
    TGoogleAuth(const TGoogleAuth&) = delete;
    TGoogleAuth& operator=(const TGoogleAuth&) = delete;

    // Not owned; without one, nothing is opened or shown and the clipboard reads empty.
    void SetPrompt(IAuthPrompt* prompt) { FPrompt = prompt; }
    IAuthPrompt* Prompt() const { return FPrompt; }
    // How long a sign-in without a modal message waits for the browser to
    // come back to the loopback address (or for the pasted text).
    void SetCallbackWaitMs(int64_t milliseconds) { FCallbackWaitMs = milliseconds; }
    // Bounds the token requests' network waits: opening a connection, and an
    // answer standing still (0: no limit). Unset: the HTTP client's own.
    void SetHttpTimeouts(int64_t connectMs, int64_t stallSeconds);

    // Interactive sign-in; fills the tokens in memory only (SaveTokens writes them).
    bool Authenticate();
    // The access token, renewed first when it expires within 5 minutes or
    // only a refresh token is held; empty when no usable token exists.
    std::string GetValidToken();
    // Renews the access token at once, for a token that Drive refused
    // although it had not expired by the local clock.
    bool RenewAccessToken();

    void SetTokenData(const TTokenData& value) { FTokenData = value; }
    // True when the access or the refresh token, trimmed, is not empty.
    bool TryGetTokenData(TTokenData& value) const;
    // Raise EWriteError or EStrovikError (protection) to the caller.
    void SaveTokens(const std::string& path);
    void LoadTokens(const std::string& path);

    const TTokenData& TokenData() const { return FTokenData; }
    bool InteractiveMessages() const { return FInteractiveMessages; }
    // The display name of the account the last Authenticate connected; its
    // address is TokenData().Account.
    const std::string& AccountDisplayName() const { return FAccountDisplayName; }

private:
    void ShowAuthMessage(const std::string& text);
    bool RefreshAccessToken();
    bool GeneratePkcePair(std::string& verifier, std::string& challenge);
    std::string BuildAuthUrl(const std::string& redirectUri, const std::string& challenge,
                             const std::string& state) const;
    std::string ObtainAuthCode(const std::string& challenge, std::string& redirectUri);
    void ReadConnectedAccount();
    platform::THttpClient& HttpClient();

    std::string FClientID;
    std::string FClientSecret;
    int32_t FPort;
    TTokenData FTokenData;
    std::string FCodeVerifier;
    std::string FAuthCode;
    std::string FAuthError;
    std::string FTokenPath;
    bool FInteractiveMessages;
    TOAuthEndpoints FEndpoints;
    std::string FAccountDisplayName;
    IAuthPrompt* FPrompt = nullptr;
    int64_t FCallbackWaitMs = 300'000;
    std::unique_ptr<platform::THttpClient> FHttpClient;
    int64_t FConnectTimeoutMs = -1;  // -1: not set
    int64_t FStallTimeoutSeconds = -1;
};

// True when the token expires within 5 minutes; an ExpiresAt of 0 always does.
bool IsTokenExpiring(const TTokenData& data);
// The code out of a pasted callback address or a bare code; empty when none.
std::string ExtractAuthCode(const std::string& text);

enum class TPastedKind {
    Empty,         // no code in it
    Code,          // a bare code, or an address that came back to this sign-in
    ForeignState,  // an address of another sign-in (its state is not ours, or it has none)
};
struct TPastedCode {
    TPastedKind Kind = TPastedKind::Empty;
    std::string Code;
};
// What the user pasted, held against the state this sign-in sent: a code
// from an address that did not come back to this sign-in is never used.
TPastedCode ReadPastedCode(const std::string& text, const std::string& state);

// The address of the account whose tokens the cache file holds; empty when
// it records none or cannot be read.
std::string ReadTokenCacheAccount(const std::string& path);

}  // namespace strovik
