/*
 * Opens libcurl by its shared-object name on the first call, binds the functions the launcher uses
 * into a CurlLibrary and runs curl_global_init. The table or the error sentence is kept in a
 * static that is set under call_once, so every later call gets the same pointer or the same error
 * without trying again.
 */
#include "base/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace base::http {

namespace {

constexpr const char* soname = "libcurl.so.4";

template <class F>
bool bind(void* library, const char* name, F& slot) {
  // dlsym yields null for an absent symbol, which bind reports as false, so the && chain below
  // stops at the first missing function.
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

std::expected<CurlLibrary, std::string> load() {
  // Never closed: handles and libcurl's global state live as long as the process.
  void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!library) return std::unexpected("libcurl could not be loaded: " + std::string(dlerror()));
  CurlLibrary c{};
  using GlobalInit = CURLcode (*)(long);
  GlobalInit global_init = nullptr;
  const bool bound = bind(library, "curl_global_init", global_init) && bind(library, "curl_easy_init", c.easy_init) &&
                     bind(library, "curl_easy_setopt", c.easy_setopt) &&
                     bind(library, "curl_easy_perform", c.easy_perform) &&
                     bind(library, "curl_easy_getinfo", c.easy_getinfo) &&
                     bind(library, "curl_easy_cleanup", c.easy_cleanup) &&
                     bind(library, "curl_easy_strerror", c.easy_strerror) &&
                     bind(library, "curl_slist_append", c.slist_append) &&
                     bind(library, "curl_slist_free_all", c.slist_free_all);
  if (!bound) return std::unexpected(std::string(soname) + " lacks a function this launcher needs.");
  // Global init runs only once every function is bound, so a failure code can be turned into text
  // through the easy_strerror just bound.
  if (const CURLcode init = global_init(CURL_GLOBAL_DEFAULT); init != CURLE_OK) {
    return std::unexpected(std::string(c.easy_strerror(init)));
  }
  return c;
}

}  // namespace

std::expected<const CurlLibrary*, std::string> curl_library() {
  static std::once_flag once;
  // This starts as an error with an empty sentence, but call_once overwrites it before it is read.
  static std::expected<CurlLibrary, std::string> loaded = std::unexpected(std::string());
  std::call_once(once, [] { loaded = load(); });
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace base::http
