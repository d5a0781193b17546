#include "config/context.h"

#include <string_view>

#include "config/identity.h"

#ifndef VERDLE_UPDATE_PUBKEY
#error "VERDLE_UPDATE_PUBKEY must name the update-signing public key (a CMake cache variable)"
#endif

namespace config {
namespace {

// "https://host:port/path" -> "host:port"; only the authority stands in an origin.
std::string_view host_of(std::string_view address) {
  if (auto scheme = address.find("://"); scheme != std::string_view::npos) {
    address.remove_prefix(scheme + 3);
  }
  address = address.substr(0, address.find_first_of("/?#"));
  if (auto at = address.rfind('@'); at != std::string_view::npos) address.remove_prefix(at + 1);
  return address;
}

}  // namespace

Context build_context() {
  Context ctx;
  const std::string service_origin = "https://" + std::string(host_of(site));
  ctx.csp = {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:", service_origin}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'"}},
      {"script-src", {"'self'"}},
      // Page calls travel through a WebKit script message handler, which has no URL, so
      // the channel needs no origin here and no network origin is opened to the pages.
      {"connect-src", {"'none'"}},
      {"frame-src", {"'none'"}},
      {"object-src", {"'none'"}},
  };
  ctx.deep_link_schemes = {std::string(deep_link_scheme)};
  ctx.updater.endpoints = {std::string(update_endpoint)};
  ctx.updater.pubkey = VERDLE_UPDATE_PUBKEY;
  ctx.updater.install_mode = "passive";
  return ctx;
}

std::string csp_text(const std::vector<Directive>& csp) {
  std::string out;
  for (const auto& d : csp) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

}  // namespace config
