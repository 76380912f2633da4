#include "drive/uGoogleAuth.h"

#include "drive/uJsonFields.h"
#include "foundation/uLogger.h"
#include "foundation/uSecureString.h"
#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "platform/Locale.h"
#include "platform/TextUtils.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace strovik {

namespace {

using nlohmann::json;

constexpr double kExpiryMarginDays = 5.0 / 1440.0;
constexpr const char* kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

// One-shot listener on the loopback redirect address: the browser comes back
// to it with the code after the sign-in, so nobody has to copy an address.
class TCallbackListener {
public:
    explicit TCallbackListener(std::string state) : FState(std::move(state)) {}
    ~TCallbackListener() { Stop(); }

    // False when the port cannot be taken (in use by another program).
    bool Start(int port) {
        FServer.Get("/callback", [this](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("state") != FState) {
                res.status = 400;
                res.set_content("Gecersiz istek.", "text/plain; charset=utf-8");
                return;
            }
            const std::string code = req.get_param_value("code");
            const std::string error = req.get_param_value("error");
            {
                std::lock_guard lock(FLock);
                if (!FReceived) {  // the first answer counts
                    FCode = code;
                    FError = error;
                    FReceived = true;
                }
            }
            FArrived.notify_all();
            if (error.empty()) {
                res.set_content("Yetkilendirme tamamlandı. Bu pencereyi kapatıp programa dönebilirsiniz.",
                                "text/plain; charset=utf-8");
            } else {
                res.set_content("Yetkilendirme tamamlanamadı: " + error, "text/plain; charset=utf-8");
            }
        });
        if (port == 0) {
            FPort = FServer.bind_to_any_port("127.0.0.1");
            if (FPort <= 0) return false;
        } else {
            if (!FServer.bind_to_port("127.0.0.1", port)) return false;
            FPort = port;
        }
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    void Stop() {
        if (!FThread.joinable()) return;
        FServer.stop();
        FThread.join();
    }

    bool Running() const { return FThread.joinable(); }
    int Port() const { return FPort; }

    // A code the user pasted instead; it counts like the browser's when it
    // comes first. Empty texts are no answer.
    void OfferPastedCode(const std::string& code) {
        if (code.empty()) return;
        {
            std::lock_guard lock(FLock);
            if (FReceived) return;
            FCode = code;
            FReceived = true;
        }
        FArrived.notify_all();
    }

    // True when the browser came back (or a code was pasted) within the
    // time, with a code or an error.
    bool Wait(int64_t milliseconds, std::string& code, std::string& error) {
        std::unique_lock lock(FLock);
        FArrived.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FReceived; });
        code = FCode;
        error = FError;
        return FReceived;
    }

private:
    std::string FState;
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
    std::mutex FLock;
    std::condition_variable FArrived;
    bool FReceived = false;
    std::string FCode;
    std::string FError;
};

std::string YesNo(bool value) {
    return value ? "True" : "False";
}

// "expires_in" as seconds; 3600 when it does not parse.
int64_t ExpiresInSeconds(const json& answer) {
    return ParseInt64(drive_json::Text(answer, "expires_in")).value_or(3600);
}

}  // namespace

bool IsTokenExpiring(const TTokenData& data) {
    return data.ExpiresAt - kExpiryMarginDays < platform::Now();
}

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

TGoogleAuth::TGoogleAuth(std::string clientID, std::string clientSecret, int32_t port,
                         bool interactiveMessages, TOAuthEndpoints endpoints)
    : FClientID(std::move(clientID)),
      FClientSecret(std::move(clientSecret)),
      FPort(port),
      FInteractiveMessages(interactiveMessages),
      FEndpoints(std::move(endpoints)) {}

TGoogleAuth::~TGoogleAuth() = default;

platform::THttpClient& TGoogleAuth::HttpClient() {
    if (!FHttpClient) {
        FHttpClient = std::make_unique<platform::THttpClient>();
        if (FConnectTimeoutMs >= 0) FHttpClient->SetConnectTimeoutMs(FConnectTimeoutMs);
        if (FStallTimeoutSeconds >= 0) FHttpClient->SetStallTimeoutSeconds(FStallTimeoutSeconds);
    }
    return *FHttpClient;
}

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
    return FTokenData.AccessToken;
}

bool TGoogleAuth::RenewAccessToken() {
    LogInfo("Access token Drive tarafindan reddedildi, refresh deneniyor");
    return RefreshAccessToken();
}

bool TGoogleAuth::RefreshAccessToken() {
    if (FTokenData.RefreshToken.empty()) {
        LogWarn("Refresh token yok, yenileme yapilamaz");
        return false;
    }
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
            FTokenData.ExpiresAt = platform::IncSecond(platform::Now(), ExpiresInSeconds(answer));
        }
        if (answer.contains("refresh_token"))
            FTokenData.RefreshToken = drive_json::Text(answer, "refresh_token");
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

void TGoogleAuth::SaveTokens(const std::string& path) {
    FTokenPath = path;
    const std::string plain = "AccessToken=" + FTokenData.AccessToken + "\r\n" +
                              "RefreshToken=" + FTokenData.RefreshToken + "\r\n" +
                              "ExpiresAt=" + platform::FormatLocaleDateTime(FTokenData.ExpiresAt) + "\r\n";
    platform::WriteFileAtomic(path, std::string(kUtf8Bom) + ProtectString(plain),
                              platform::kPrivateSharedFileMode);
}

void TGoogleAuth::LoadTokens(const std::string& path) {
    FTokenPath = path;
    FTokenData = TTokenData{};
    if (!platform::FileExists(path)) return;
    const std::string raw = platform::ReadFileToString(path);
    const std::string text(StripUtf8Bom(raw));
    std::string plain;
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

    std::string access, refresh, expires;
    bool haveAccess = false, haveRefresh = false, haveExpires = false;
    for (std::string line : SplitString(plain, '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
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
        }
    }
    FTokenData.AccessToken = access;
    FTokenData.RefreshToken = refresh;
    // A time written under other regional settings reads as "now", which
    // makes the next GetValidToken refresh.
    if (expires.empty() || !platform::TryParseLocaleDateTime(expires, FTokenData.ExpiresAt)) {
        FTokenData.ExpiresAt = platform::Now();
    }
}

bool TGoogleAuth::GeneratePkcePair(std::string& verifier, std::string& challenge) {
    try {
        verifier = platform::Base64UrlEncode(platform::RandomBytes(32));
        challenge = platform::Base64UrlEncode(platform::Sha256(verifier));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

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
    if (!GeneratePkcePair(FCodeVerifier, challenge)) {
        LogError("PKCE olusturulamadi");
        ShowAuthMessage("PKCE oluşturulamadı");
        return false;
    }
    try {
        std::string redirectUri;
        const std::string code = ObtainAuthCode(challenge, redirectUri);
        if (code.empty()) {
            if (FAuthError.empty()) ShowAuthMessage("Code bulunamadı!");
            return false;
        }
        LogDebugFmt("Auth code alindi (%d karakter)", static_cast<int>(code.size()));
        FAuthCode = code;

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
            throw;
        }
        LogInfoFmt("Token yaniti: HTTP %d", response.Status);
        if (response.Status >= 400) LogErrorFmt("Token hata yaniti: %s", response.Body);

        const json answer = ParseOutsideJson(response.Body);
        if (!answer.is_object()) return false;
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
        return true;
    } catch (const std::exception& e) {
        LogException("Authenticate genel hata", e);
        ShowAuthMessage(std::string("Hata: ") + e.what());
        return false;
    }
}

// Sends the browser to the sign-in and returns the code it comes back with:
// through the loopback listener when the port could be taken, otherwise (or
// when nothing arrived) from the text the user copied.
std::string TGoogleAuth::ObtainAuthCode(const std::string& challenge, std::string& redirectUri) {
    const std::string state = platform::Base64UrlEncode(platform::RandomBytes(16));
    TCallbackListener listener(state);
    int32_t port = FPort;
    if (listener.Start(FPort))
        port = listener.Port();
    else
        LogWarnFmt("OAuth geri donus portu dinlenemedi (%d), kod panodan okunacak", FPort);
    redirectUri = "http://localhost:" + std::to_string(port) + "/callback";

    const std::string url = BuildAuthUrl(redirectUri, challenge, state);
    LogInfoFmt("Auth URL: %s", url);
    if (FPrompt) FPrompt->OpenUrl(url);
    const bool pasteAlongside = FPrompt && FPrompt->StartPasteReading([&listener](const std::string& text) {
        listener.OfferPastedCode(ExtractAuthCode(text));
    });
    if (!pasteAlongside)
        ShowAuthMessage(
            "Tarayıcı sizi localhost callback adresine yönlendirdikten sonra adres çubuğundaki tam URL'yi "
            "kopyalayın.\r\n"
            "Sadece \"code=\" değerini de yapıştırabilirsiniz.\r\n"
            "Sonra OK'ye basın.");

    std::string code, error;
    if (pasteAlongside) {
        // The browser or the user, whichever answers first.
        listener.Wait(FCallbackWaitMs, code, error);
        FPrompt->StopPasteReading();
        listener.Stop();
    } else if (listener.Running()) {
        // A shown message was the pause already; without one, wait for the browser.
        const bool messageShown = FInteractiveMessages && FPrompt;
        listener.Wait(messageShown ? 0 : FCallbackWaitMs, code, error);
        listener.Stop();
    }
    if (!error.empty()) {
        FAuthError = error;
        LogErrorFmt("OAuth hata: %s", error);
        ShowAuthMessage("Google Hata: " + error);
        return {};
    }
    if (code.empty() && FPrompt && !pasteAlongside) code = ExtractAuthCode(FPrompt->GetClipboardText());
    return code;
}

}  // namespace strovik
