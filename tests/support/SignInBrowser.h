#pragma once

// What a browser, a user and an onlooker do with the addresses of the Google
// sign-in, for the sign-in tests of the token holder, the command line and
// the settings window (against the Drive emulator).

#include "platform/HttpClient.h"
#include "platform/TextUtils.h"

#include <string>

namespace strovik::test {

// A parameter of an address's query, percent-decoded; empty when missing.
inline std::string QueryValue(const std::string& url, const std::string& name) {
    const size_t query = url.find('?');
    if (query == std::string::npos) return {};
    for (const std::string& part : SplitString(url.substr(query + 1), '&'))
        if (StartsWith(part, name + "=")) return platform::PercentDecode(part.substr(name.size() + 1));
    return {};
}

// A browser whose return nothing receives: it follows the redirects and
// stops at the loopback callback address, which the user then copies.
inline std::string CallbackAddressOf(std::string url) {
    platform::THttpClient browser;
    for (int hop = 0; hop < 5 && url.find("/callback?") == std::string::npos; ++hop) {
        platform::THttpRequest request;
        request.Url = url;
        request.FollowRedirects = false;
        url = browser.Execute(request).Header("Location");
    }
    return url;
}

// A code of the emulator's authorisation page for that redirect address and
// PKCE challenge, as one who read them gets it for an account of their own.
inline std::string CodeFor(const std::string& authUrl, const std::string& redirectUri,
                           const std::string& challenge) {
    platform::THttpClient client;
    platform::THttpRequest request;
    request.Url = authUrl + "?client_id=test-client&response_type=code&scope=drive&redirect_uri=" +
                  platform::UrlEncode(redirectUri) +
                  "&code_challenge_method=S256&code_challenge=" + platform::UrlEncode(challenge);
    request.FollowRedirects = false;
    return QueryValue(client.Execute(request).Header("Location"), "code");
}

}  // namespace strovik::test
