// Where a request that carries the token may go. The token never travels in the clear:
// https anywhere, plain http only to this computer, judged by the host as written (a name
// is never resolved to decide it).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace service {

struct TokenRoute {
  // The address as parsed and written out again, so the client asks exactly the host that
  // was judged, whatever its own reading of the text would have been.
  std::string url;
  // Plain http to this computer goes there directly: a proxy would carry the token off
  // this computer in the clear.
  bool direct = false;
};

// The route for site + path: https with any host; http to localhost, 127.0.0.0/8 or [::1]
// as written. An address that does not parse, or of another scheme, is the sentence that
// the verdle cannot be reached; plain http elsewhere is the sentence that the token was
// not sent to `site`.
std::expected<TokenRoute, std::string> token_route(std::string_view site, std::string_view path);

}  // namespace service
