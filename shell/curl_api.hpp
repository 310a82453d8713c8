// The few libcurl functions the updater calls, loaded from libcurl.so.4 when
// the first download starts rather than with the program: it and the
// libraries it pulls in (TLS, LDAP, SSH, ...) cost the start tens of
// milliseconds of loading, and most runs download nothing. Tests hand the
// updater a copy with a function swapped to make libcurl fail on purpose.
#pragma once

#include <curl/curl.h>

namespace shell::update {

struct CurlApi {
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
};

// The system's libcurl, set up once; null when it cannot be loaded.
const CurlApi* system_curl();

}  // namespace shell::update
