/*
 * Opens libcurl by hand on first use and fills a table of function pointers from it; any missing
 * symbol or failed set-up gives null.
 */
#include "shell/curl_api.hpp"

#include <dlfcn.h>

#include <type_traits>

namespace shell::update {

const CurlApi* system_curl() {
  // Initialised once even with several threads calling; a failure is remembered too and not
  // retried.
  static const CurlApi* loaded = []() -> const CurlApi* {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    auto* c = new CurlApi;
    bool ok = true;
    const auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
      ok = ok && fn != nullptr;
    };
    decltype(&curl_global_init) global_init = nullptr;
    bind(global_init, "curl_global_init");
    bind(c->easy_init, "curl_easy_init");
    bind(c->easy_setopt, "curl_easy_setopt");
    bind(c->easy_perform, "curl_easy_perform");
    bind(c->easy_getinfo, "curl_easy_getinfo");
    bind(c->easy_cleanup, "curl_easy_cleanup");
    bind(c->easy_strerror, "curl_easy_strerror");
    // The order matters: global_init may be null unless ok holds.
    if (!ok || global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      delete c;
      return nullptr;
    }
    return c;
  }();
  return loaded;
}

}  // namespace shell::update
