// libcurl, loaded at the first request rather than with the program: it and what it
// brings along (OpenSSL, LDAP, SSH, RTMP) would cost every start of the launcher time and
// memory before anything asks the network.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace base::http {

struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The library, loaded and initialised once for the life of the process, or the sentence
// saying why it cannot be. Safe from any thread.
std::expected<const CurlLibrary*, std::string> curl_library();

}  // namespace base::http
