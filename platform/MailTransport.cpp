#include "platform/MailTransport.h"

#include "platform/MailTransportCommon.h"

#include <openssl/ssl.h>

namespace strovik::platform::detail {

namespace {

// The certificates OpenSSL trusts by default on this system (which a
// deliberately set SSL_CERT_FILE or SSL_CERT_DIR replaces), rather than
// libcurl's own bundle.
CURLcode OnSslContext(CURL*, void* context, void*) {
    return SSL_CTX_set_default_verify_paths(static_cast<SSL_CTX*>(context)) == 1 ? CURLE_OK
                                                                                 : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

void ChooseSystemCertificates(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
}

}  // namespace strovik::platform::detail
