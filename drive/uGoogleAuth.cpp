/*
 * Obtains, renews and stores the OAuth tokens that Drive requests carry. Authenticate makes a PKCE
 * pair, has ObtainAuthCode send the user to the sign-in and collect the code, then exchanges the
 * code for tokens; GetValidToken hands out the access token and refreshes it when its time is
 * nearly up. Both work on FTokenData, which LoadTokens fills and SaveTokens writes. Those two also
 * set FTokenPath: a refresh saves its tokens once that path is known, while Authenticate leaves
 * saving to its caller. A failed sign-in or refresh comes back as false or an empty string, with
 * details in the log.
 */
#include "drive/uGoogleAuth.h"

#include "drive/uJsonFields.h"
#include "drive/uOAuthLoopback.h"
#include "foundation/uLogger.h"
#include "foundation/uSecureString.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"

#include <fmt/format.h>

#include <optional>

namespace strovik {

namespace {

using nlohmann::json;

// Five minutes as a fraction of a day, the unit in which these times are compared.
constexpr double kExpiryMarginDays = 5.0 / 1440.0;
// Limits access to files this app creates or the user opens with it, not the whole Drive.
constexpr const char* kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

std::string DescribeAccount(const std::string& displayName, const std::string& address) {
    return displayName.empty() ? address : displayName + " <" + address + ">";
}

std::string YesNo(bool value) {
    return value ? "True" : "False";
}

// A name from Google as one line of the cache file.
std::string OneLine(std::string text) {
    // A line break inside the value would end its line in the cache file early. The cast matters
    // where char is signed: UTF-8 bytes from 0x80 up would be negative there and be erased as
    // control characters.
    std::erase_if(text, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    return text;
}

// The value of a parameter in the query of a pasted address (or of a pasted
// bare query); nothing when the parameter is not there.
std::optional<std::string> QueryParam(const std::string& text, const std::string& name) {
    const size_t mark = text.find('?');
    std::string query = mark == std::string::npos ? text : text.substr(mark + 1);
    query = query.substr(0, query.find('#'));
    for (const std::string& part : SplitString(query, '&')) {
        // Compared with the "=" included, so looking for "state" does not match a longer name such
        // as "state2". The value is decoded after the split, so an encoded "&" inside it does not
        // cut it short.
        if (StartsWith(part, name + "=")) return platform::PercentDecode(part.substr(name.size() + 1));
    }
    return std::nullopt;
}

TLoopbackAnswer PastedAnswer(const std::string& text, const std::string& state) {
    const TPastedCode pasted = ReadPastedCode(text, state);
    switch (pasted.Kind) {
        case TPastedKind::Code:
            return {TLoopbackOutcome::Code, pasted.Code, {}};
        case TPastedKind::ForeignState:
            return {TLoopbackOutcome::ForeignState, {}, {}};
        case TPastedKind::Empty:
            break;
    }
    return {};
}

// "expires_in" as seconds; 3600 when it does not parse.
int64_t ExpiresInSeconds(const json& answer) {
    return ParseInt64(drive_json::Text(answer, "expires_in")).value_or(3600);
}

}  // namespace

bool IsTokenExpiring(const TTokenData& data) {
    // A token that runs out at 12:00 counts as expiring once 11:55 has passed, which leaves a
    // request started with it time to finish.
    return data.ExpiresAt - kExpiryMarginDays < platform::Now();
}

// Accepts a bare code as well as text containing "code=". From "state=x&code=4%2Fab&scope=y" it
// cuts "4%2Fab" and decodes it to "4/ab". The cut at "&" comes before the decoding, so an encoded
// "&" stays part of the code.
std::string ExtractAuthCode(const std::string& text) {
    std::string s = Trim(text);
    if (s.empty()) return {};
    const size_t at = s.find("code=");
    if (at != std::string::npos) {
        s = s.substr(at + 5);
        const size_t amp = s.find('&');
        if (amp != std::string::npos) s.resize(amp);
    }
    return Trim(platform::PercentDecode(s));
}

// Sorts pasted text into a usable code, a code of another sign-in, or nothing. Text that is
// neither an address nor contains "code=" is taken as the bare code itself.
TPastedCode ReadPastedCode(const std::string& text, const std::string& state) {
    const std::string s = Trim(text);
    const bool isAddress = s.find("://") != std::string::npos || s.find('?') != std::string::npos;
    const bool hasCode = s.find("code=") != std::string::npos;
    if (isAddress || hasCode) {
        // Our sign-in always gets its state back with the code.
        const std::optional<std::string> pastedState = QueryParam(s, "state");
        // A state that is present must match. A missing one is refused only for an address, since
        // a bare "code=..." fragment may have been copied without it.
        if (pastedState ? *pastedState != state : isAddress) return {TPastedKind::ForeignState, {}};
        if (!hasCode) return {};
    }
    std::string code = ExtractAuthCode(s);
    if (code.empty()) return {};
    return {TPastedKind::Code, std::move(code)};
}

std::string ReadTokenCacheAccount(const std::string& path) {
    try {
        // A throwaway object without credentials or messages, used just for its file reading.
        // LoadTokens may rewrite an unprotected cache in protected form, so this call can change
        // the file.
        TGoogleAuth auth({}, {}, 0, false);
        auth.LoadTokens(path);
        return auth.TokenData().Account;
    } catch (const std::exception&) {
        return {};
    }
}

TOAuthEndpoints OAuthEndpointsOf(const TAppConfig& config) {
    return {config.GetOAuthTokenUrl(), config.GetOAuthAuthUrl(), config.GetDriveApiUrl()};
}

TGoogleAuth::TGoogleAuth(std::string clientID, std::string clientSecret, int32_t port,
                         bool interactiveMessages, TOAuthEndpoints endpoints)
    : FClientID(std::move(clientID)),
      FClientSecret(std::move(clientSecret)),
      FPort(port),
      FInteractiveMessages(interactiveMessages),
      FEndpoints(std::move(endpoints)) {}

TGoogleAuth::~TGoogleAuth() = default;

// The client is made at the first request and then reused. A negative timeout means none was set,
// and the client keeps its own default.
platform::THttpClient& TGoogleAuth::HttpClient() {
    if (!FHttpClient) {
        FHttpClient = std::make_unique<platform::THttpClient>();
        if (FConnectTimeoutMs >= 0) FHttpClient->SetConnectTimeoutMs(FConnectTimeoutMs);
        if (FStallTimeoutSeconds >= 0) FHttpClient->SetStallTimeoutSeconds(FStallTimeoutSeconds);
    }
    return *FHttpClient;
}

// The values are stored for a client still to be made and passed on to one that exists, so this
// may be called before or after the first request.
void TGoogleAuth::SetHttpTimeouts(int64_t connectMs, int64_t stallSeconds) {
    FConnectTimeoutMs = connectMs;
    FStallTimeoutSeconds = stallSeconds;
    if (FHttpClient) {
        FHttpClient->SetConnectTimeoutMs(connectMs);
        FHttpClient->SetStallTimeoutSeconds(stallSeconds);
    }
}

void TGoogleAuth::ShowAuthMessage(const std::string& text) {
    if (FInteractiveMessages && FPrompt) FPrompt->ShowMessage(text);
}

// The data is copied out even when the result is false. One token that is more than blanks is
// enough for true, whatever its expiry.
bool TGoogleAuth::TryGetTokenData(TTokenData& value) const {
    value = FTokenData;
    return !Trim(FTokenData.AccessToken).empty() || !Trim(FTokenData.RefreshToken).empty();
}

std::string TGoogleAuth::GetValidToken() {
    if (FTokenData.AccessToken.empty() && FTokenData.RefreshToken.empty()) {
        ShowAuthMessage("Token yüklü değil. Önce Yetkilendir butonuna tıklayın.");
        return {};
    }
    // A refresh token alone is enough to obtain an access token.
    if (FTokenData.AccessToken.empty() || IsTokenExpiring(FTokenData)) {
        LogInfo("Access token suresi doldu veya dolmak uzere, refresh deneniyor");
        if (!RefreshAccessToken()) {
            LogWarn("Refresh basarisiz, yeniden yetkilendirme gerekli");
            ShowAuthMessage("Token süresi doldu ve yenilenemedi. Yeniden yetkilendirme gerekli.");
            return {};
        }
    }
    // A refresh writes into FTokenData, so this returns the renewed token as well as one that was
    // still good.
    return FTokenData.AccessToken;
}

// For a token Drive has refused although its time may not be up, so ExpiresAt is not consulted.
bool TGoogleAuth::RenewAccessToken() {
    LogInfo("Access token Drive tarafindan reddedildi, refresh deneniyor");
    return RefreshAccessToken();
}

// Trades the refresh token for a new access token. FTokenData changes only after a 200 answer that
// contains access_token, so an earlier failure leaves the old tokens in place. Exceptions are
// logged and become false.
bool TGoogleAuth::RefreshAccessToken() {
    if (FTokenData.RefreshToken.empty()) {
        LogWarn("Refresh token yok, yenileme yapilamaz");
        return false;
    }
    // Each value is encoded because a raw "+" in a form body is read as a space and a raw "&"
    // would start a new field.
    const std::string form = "client_id=" + platform::UrlEncode(FClientID) +
                             "&client_secret=" + platform::UrlEncode(FClientSecret) +
                             "&refresh_token=" + platform::UrlEncode(FTokenData.RefreshToken) +
                             "&grant_type=refresh_token";
    try {
        platform::THttpRequest request;
        request.Method = "POST";
        request.Url = FEndpoints.TokenUrl;
        request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.Body = form;
        const platform::THttpResponse response = HttpClient().Execute(request);
        LogDebugFmt("Refresh yaniti: HTTP %d", response.Status);
        if (response.Status != 200) {
            LogErrorFmt("Refresh hata: %s", response.Body);
            return false;
        }
        const json answer = ParseOutsideJson(response.Body);
        if (!answer.is_object() || !answer.contains("access_token")) return false;
        FTokenData.AccessToken = drive_json::Text(answer, "access_token");
        if (answer.contains("expires_in")) {
            // The answer gives a lifetime, not a time of day: 3600 received at 10:00 is stored as
            // 11:00.
            FTokenData.ExpiresAt = platform::IncSecond(platform::Now(), ExpiresInSeconds(answer));
        }
        // Google usually leaves refresh_token out of a refresh answer; the one in use then stays
        // valid and must not be cleared.
        if (answer.contains("refresh_token"))
            FTokenData.RefreshToken = drive_json::Text(answer, "refresh_token");
        // Empty until LoadTokens or SaveTokens has named a file; before that the new token lives
        // in memory.
        if (!FTokenPath.empty()) {
            // Google has granted the token: a cache that cannot be written
            // costs the other program a refresh, not this request its token.
            try {
                SaveTokens(FTokenPath);
            } catch (const std::exception& e) {
                LogWarnFmt("Token dosyasi yazilamadi, yeni token yalnizca bellekte: %s", e.what());
            }
        }
        LogInfoFmt("Access token yenilendi, yeni expires=%s",
                   platform::FormatLocaleDateTime(FTokenData.ExpiresAt));
        return true;
    } catch (const std::exception& e) {
        LogException("Refresh istisna", e);
        return false;
    }
}

// Writes one name=value line per field, the form LoadTokens reads back, and protects the text as a
// whole. The path is remembered before the write, so later refreshes use it even if this write
// throws. Such an exception reaches the caller.
void TGoogleAuth::SaveTokens(const std::string& path) {
    FTokenPath = path;
    const std::string plain = "AccessToken=" + FTokenData.AccessToken + "\r\n" +
                              "RefreshToken=" + FTokenData.RefreshToken + "\r\n" +
                              "ExpiresAt=" + platform::FormatLocaleDateTime(FTokenData.ExpiresAt) + "\r\n" +
                              "Account=" + OneLine(FTokenData.Account) + "\r\n";
    platform::WriteFileAtomic(path, std::string(kUtf8Bom) + ProtectString(plain),
                              platform::kPrivateSharedFileMode);
}

void TGoogleAuth::LoadTokens(const std::string& path) {
    FTokenPath = path;
    // Cleared before the file is looked at, so tokens of a previously loaded file do not survive
    // when this one is missing.
    FTokenData = TTokenData{};
    if (!platform::FileExists(path)) return;
    const std::string raw = platform::ReadFileToString(path);
    const std::string text(StripUtf8Bom(raw));
    std::string plain;
    // An empty file is sent this way too, so that it is not taken for a plain one and rewritten.
    // Text that cannot be unprotected leaves no tokens, and the file stays as it is.
    if (text.empty() || IsProtectedString(text)) {
        if (!TryUnprotectString(text, plain)) {
            plain.clear();
            LogWarnFmt("Token dosyasi okunamadi veya bozuk: %s", path);
        }
    } else {
        // A plain file of an earlier release: protect it at once.
        platform::WriteFileAtomic(path, std::string(kUtf8Bom) + ProtectString(text),
                                  platform::kPrivateSharedFileMode);
        plain = text;
    }

    std::string access, refresh, expires, account;
    bool haveAccess = false, haveRefresh = false, haveExpires = false, haveAccount = false;
    for (std::string line : SplitString(plain, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Split at the first "=", so a value may contain more of them: "AccessToken=ab==" gives
        // "ab==". Lines without "=" are skipped, names match in any case, and the first line of a
        // name wins over later ones.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (SameText(name, "AccessToken") && !haveAccess) {
            access = value;
            haveAccess = true;
        } else if (SameText(name, "RefreshToken") && !haveRefresh) {
            refresh = value;
            haveRefresh = true;
        } else if (SameText(name, "ExpiresAt") && !haveExpires) {
            expires = value;
            haveExpires = true;
        } else if (SameText(name, "Account") && !haveAccount) {
            account = value;
            haveAccount = true;
        }
    }
    FTokenData.AccessToken = access;
    FTokenData.RefreshToken = refresh;
    FTokenData.Account = account;
    // A time written under other regional settings reads as "now", which
    // makes the next GetValidToken refresh.
    if (expires.empty() || !platform::TryParseLocaleDateTime(expires, FTokenData.ExpiresAt)) {
        FTokenData.ExpiresAt = platform::Now();
    }
}

// The challenge goes into the sign-in address and the verifier follows in the token request, which
// proves that both come from the same program.
bool TGoogleAuth::GeneratePkcePair(std::string& verifier, std::string& challenge) {
    try {
        verifier = platform::Base64UrlEncode(platform::RandomBytes(32));
        // The S256 method hashes the verifier's encoded text, not the 32 raw bytes behind it.
        challenge = platform::Base64UrlEncode(platform::Sha256(verifier));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// access_type=offline asks for a refresh token, and prompt=consent makes Google issue one again
// for an account that agreed before. Without them a repeated sign-in could bring just an access
// token, which could not be renewed after it expires.
std::string TGoogleAuth::BuildAuthUrl(const std::string& redirectUri, const std::string& challenge,
                                      const std::string& state) const {
    return FEndpoints.AuthUrl + "?client_id=" + platform::UrlEncode(FClientID) +
           "&redirect_uri=" + platform::UrlEncode(redirectUri) + "&response_type=code" +
           "&scope=" + platform::UrlEncode(kDriveFileScope) + "&access_type=offline" + "&prompt=consent" +
           "&code_challenge=" + platform::UrlEncode(challenge) + "&code_challenge_method=S256" +
           "&state=" + platform::UrlEncode(state);
}

bool TGoogleAuth::Authenticate() {
    FAuthCode.clear();
    FAuthError.clear();
    LogInfo("OAuth akisi baslatildi");
    std::string challenge;
    // The verifier is kept in a member because the token request further down needs it; each
    // sign-in makes a new one.
    if (!GeneratePkcePair(FCodeVerifier, challenge)) {
        LogError("PKCE olusturulamadi");
        ShowAuthMessage("PKCE oluşturulamadı");
        return false;
    }
    try {
        std::string redirectUri;
        const std::string code = ObtainAuthCode(challenge, redirectUri);
        if (code.empty()) {
            // A filled FAuthError means ObtainAuthCode has already told the user why, so a second
            // message is left out.
            if (FAuthError.empty()) ShowAuthMessage("Code bulunamadı!");
            return false;
        }
        // Logs the length, not the code itself.
        LogDebugFmt("Auth code alindi (%d karakter)", static_cast<int>(code.size()));
        FAuthCode = code;

        // Google checks redirect_uri against the sign-in address and the verifier against its
        // challenge, so both must be the values of this same run. That is why ObtainAuthCode hands
        // the redirect address back.
        const std::string form =
            "code=" + platform::UrlEncode(code) + "&client_id=" + platform::UrlEncode(FClientID) +
            "&client_secret=" + platform::UrlEncode(FClientSecret) +
            "&redirect_uri=" + platform::UrlEncode(redirectUri) +
            "&code_verifier=" + platform::UrlEncode(FCodeVerifier) + "&grant_type=authorization_code";
        LogDebug("Token istegi gonderiliyor");
        platform::THttpRequest request;
        request.Method = "POST";
        request.Url = FEndpoints.TokenUrl;
        request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        request.Body = form;
        platform::THttpResponse response;
        try {
            response = HttpClient().Execute(request);
        } catch (const std::exception& e) {
            LogException("Token HTTP istegi basarisiz", e);
            // Passed on to the outer handler, which shows the message and returns false.
            throw;
        }
        LogInfoFmt("Token yaniti: HTTP %d", response.Status);
        if (response.Status >= 400) LogErrorFmt("Token hata yaniti: %s", response.Body);

        const json answer = ParseOutsideJson(response.Body);
        if (!answer.is_object()) return false;
        // Tested before the status: Google sends its refusals as JSON with a 4xx status, and the
        // named error tells the user more than the number.
        if (answer.contains("error")) {
            std::string e = drive_json::Text(answer, "error");
            if (answer.contains("error_description"))
                e += "\r\n" + drive_json::Text(answer, "error_description");
            LogErrorFmt("OAuth hata: %s", e);
            ShowAuthMessage("Google Hata: " + e + "\r\n\r\nTam Yanıt: " + response.Body);
            return false;
        }
        if (response.Status != 200) {
            ShowAuthMessage("Token alınamadı.\r\nHata: " + std::to_string(response.Status) +
                            "\r\nYanıt: " + response.Body);
            return false;
        }
        if (!answer.contains("access_token")) {
            ShowAuthMessage("Token alınamadı. Yanıt: " + response.Body);
            return false;
        }
        FTokenData.AccessToken = drive_json::Text(answer, "access_token");
        if (answer.contains("refresh_token"))
            FTokenData.RefreshToken = drive_json::Text(answer, "refresh_token");
        if (answer.contains("expires_in")) {
            FTokenData.ExpiresAt = platform::IncSecond(platform::Now(), ExpiresInSeconds(answer));
        }
        LogInfoFmt("Token alindi, access_token uzunlugu=%d, refresh_token var=%s, expires=%s",
                   static_cast<int>(FTokenData.AccessToken.size()), YesNo(!FTokenData.RefreshToken.empty()),
                   platform::FormatLocaleDateTime(FTokenData.ExpiresAt));
        ShowAuthMessage("Yetkilendirme başarılı! Token alındı.");
        // The backups go to this account: the user sees which one it is.
        ReadConnectedAccount();
        // An account that could not be read does not undo the sign-in: the tokens are already in
        // place and the result is still true.
        if (FTokenData.Account.empty())
            ShowAuthMessage("Bağlanan Google hesabı Drive'dan okunamadı.");
        else
            ShowAuthMessage("Bağlanan Google hesabı: " +
                            DescribeAccount(FAccountDisplayName, FTokenData.Account));
        return true;
    } catch (const std::exception& e) {
        LogException("Authenticate genel hata", e);
        ShowAuthMessage(std::string("Hata: ") + e.what());
        return false;
    }
}

// Asks Drive whose token this is. Both names are cleared first, so that after a failure the
// previous account is not shown as the connected one. Failures are logged and not thrown, and the
// empty Account tells Authenticate.
void TGoogleAuth::ReadConnectedAccount() {
    FTokenData.Account.clear();
    FAccountDisplayName.clear();
    try {
        platform::THttpRequest request;
        request.Url = FEndpoints.DriveApiUrl +
                      "/drive/v3/about?fields=" + platform::UrlEncode("user(displayName,emailAddress)");
        request.Headers = {{"Authorization", "Bearer " + FTokenData.AccessToken}};
        const platform::THttpResponse response = HttpClient().Execute(request);
        if (response.Status != 200) {
            LogWarnFmt("Bagli hesap okunamadi: HTTP %d %s", response.Status, response.Body);
            return;
        }
        const json answer = ParseOutsideJson(response.Body);
        // The contains test has to come first: operator[] on a const json object is undefined for
        // a missing key.
        if (!answer.is_object() || !answer.contains("user") || !answer["user"].is_object()) return;
        FTokenData.Account = OneLine(drive_json::Text(answer["user"], "emailAddress"));
        FAccountDisplayName = OneLine(drive_json::Text(answer["user"], "displayName"));
        LogInfoFmt("Bagli Google hesabi: %s", FTokenData.Account);
    } catch (const std::exception& e) {
        LogException("Bagli hesap okunamadi", e);
    }
}

// Sends the browser to the sign-in and returns the code it comes back with,
// through the loopback listener or from the text the user copied.
std::string TGoogleAuth::ObtainAuthCode(const std::string& challenge, std::string& redirectUri) {
    // Made anew for each sign-in and given to both the listener and the check of pasted text, so
    // that an answer belonging to another sign-in can be told apart.
    const std::string state = platform::Base64UrlEncode(platform::RandomBytes(16));
    TOAuthLoopback listener(state);
    // The port has to be open before the address is built, because the redirect address names the
    // port actually obtained, which may differ from FPort.
    if (!listener.Start(FPort)) {
        // Without a port of our own there is no safe redirect address.
        FAuthError = "port";
        LogErrorFmt("OAuth geri donus portu acilamadi (%d)", FPort);
        ShowAuthMessage("Yetkilendirme için bu bilgisayarda bir geri dönüş portu açılamadı.");
        return {};
    }
    if (FPort != 0 && listener.Port() != FPort) {
        LogWarnFmt("OAuth geri donus portu %d kullanimda, %d kullaniliyor", FPort, listener.Port());
        ShowAuthMessage(
            fmt::format("Yetki portu {} başka bir program tarafından kullanılıyor; geri dönüş "
                        "için {} portu kullanılıyor.",
                        FPort, listener.Port()));
    }
    redirectUri = listener.RedirectUri();

    // The address carries the state and the challenge: it stays out of the
    // log and off every command line; the browser gets the one-time page.
    const std::string url = BuildAuthUrl(redirectUri, challenge, state);
    const std::string startPage = listener.OfferStartPage(url);
    LogInfoFmt("Auth URL: %s (geri donus: %s)", FEndpoints.AuthUrl, redirectUri);
    if (FPrompt) {
        FPrompt->ShowSignInAddress(url);
        FPrompt->OpenUrl(startPage);
    }
    // The callback holds references to the local listener and state, so reading must be stopped
    // before this method returns. When the prompt cannot read alongside, the user is asked to copy
    // the address instead.
    const bool pasteAlongside =
        FPrompt && FPrompt->StartPasteReading([&listener, &state](const std::string& text) {
            listener.Offer(PastedAnswer(text, state));
        });
    if (!pasteAlongside)
        ShowAuthMessage(
            "Tarayıcı sizi localhost callback adresine yönlendirdikten sonra adres çubuğundaki tam URL'yi "
            "kopyalayın.\r\n"
            "Sadece \"code=\" değerini de yapıştırabilirsiniz.\r\n"
            "Sonra OK'ye basın.");

    TLoopbackAnswer answer;
    if (pasteAlongside) {
        // The browser or the user, whichever answers first.
        answer = listener.Wait(FCallbackWaitMs);
        // Ends the callback's use of the listener before the listener is stopped and destroyed.
        FPrompt->StopPasteReading();
    } else {
        // A shown message was the pause already; without one, wait for the browser.
        const bool messageShown = FInteractiveMessages && FPrompt;
        answer = listener.Wait(messageShown ? 0 : FCallbackWaitMs);
        // The clipboard is looked at only when the listener brought nothing, so unrelated copied
        // text cannot replace an answer from the browser.
        if (answer.Outcome == TLoopbackOutcome::None && FPrompt)
            answer = PastedAnswer(FPrompt->GetClipboardText(), state);
    }
    listener.Stop();

    // Only Code yields a result. The refusals fill FAuthError and show their own message before
    // the empty return.
    switch (answer.Outcome) {
        case TLoopbackOutcome::Code:
            return answer.Code;
        case TLoopbackOutcome::GoogleError:
            FAuthError = answer.Error;
            LogErrorFmt("OAuth hata: %s", answer.Error);
            ShowAuthMessage("Google Hata: " + answer.Error);
            break;
        case TLoopbackOutcome::ForeignState:
            FAuthError = "state";
            LogError("Yapistirilan adresin state degeri bu yetkilendirmeninki degil, kod kullanilmadi");
            ShowAuthMessage(
                "Yapıştırılan adres bu yetkilendirmeye ait değil; içindeki kod kullanılmadı. "
                "Yetkilendirmeyi yeniden başlatın.");
            break;
        case TLoopbackOutcome::StartPageReused:
            FAuthError = "start page";
            LogError("OAuth giris sayfasi ikinci kez istendi, yetkilendirme iptal edildi");
            ShowAuthMessage(
                "Giriş sayfası ikinci kez açıldı; adresi başka bir program da kullanmış olabilir. "
                "Güvenlik için yetkilendirme iptal edildi, yeniden deneyin.");
            break;
        // Leaves FAuthError empty, so Authenticate reports that no code was found.
        case TLoopbackOutcome::None:
            break;
    }
    return {};
}

}  // namespace strovik
