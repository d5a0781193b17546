#include "service/token_route.h"

#include <algorithm>

#include "base/url.h"
#include "service/requests.h"

namespace service {

namespace {

// The parser writes an IPv4 host in dotted decimal, and a host of digits and dots is never
// a name (it would have been read as an address), so the text alone tells.
bool is_loopback_as_written(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") && std::ranges::all_of(host, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

}  // namespace

std::expected<TokenRoute, std::string> token_route(std::string_view site, std::string_view path) {
  // The site is judged on its own, so a path cannot lend a host to a site without one
  // ("https://" and "/api/..." would read as the host "api").
  const auto at = base::url::parse(site);
  std::string address(site);
  address += path;
  const auto url = base::url::parse(address);
  if (!at || !at->host || (at->scheme != "https" && at->scheme != "http") || !url || url->scheme != at->scheme ||
      url->host != at->host || url->port != at->port) {
    return std::unexpected(std::string(unreachable_sentence));
  }
  if (url->scheme == "https") return TokenRoute{url->href(), false};
  if (!is_loopback_as_written(*url->host)) {
    return std::unexpected("The verdle token was not sent to " + std::string(site) +
                           ", as plain http would show it to the network.");
  }
  return TokenRoute{url->href(), true};
}

}  // namespace service
