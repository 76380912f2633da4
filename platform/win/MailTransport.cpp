#include "platform/MailTransport.h"

#include "platform/MailTransportCommon.h"

namespace strovik::platform::detail {

void ChooseSystemCertificates(CURL* curl) {
    // Without a certificate file Schannel checks the chain against the
    // Windows certificate store, and the name against the host.
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    // Schannel also asks whether a certificate was revoked, and would refuse
    // every server whose revocation list it cannot reach (a company's own
    // authority, a closed network). A certificate known to be revoked is
    // still refused.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}  // namespace strovik::platform::detail
