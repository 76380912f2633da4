#pragma once

// What the POSIX and the Windows implementations of platform/MailTransport.h
// share; for those three files only.

#include <curl/curl.h>

namespace strovik::platform::detail {

// Makes a verified connection trust the certificates this system trusts
// (never libcurl's own bundle), and sets what else the TLS library of the
// system needs for the rules of TMailTls to hold.
void ChooseSystemCertificates(CURL* curl);

}  // namespace strovik::platform::detail
