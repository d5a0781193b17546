// Requests to the service's HTTPS API for the social features and the account check: how
// a request is put together, and how its reply is judged by its status. One request per
// call with a client of its own; nothing is retried or kept.
//
// The Authorization header carries the token and nothing else does: it never appears in
// a sentence, and the HTTP layer writes no diagnostic output of its headers (libcurl's
// verbose mode stays off). libcurl offers no way to mark one header as never indexed in
// HTTP/2; its HTTP/2 layer (nghttp2) sends every "authorization" field as a never-indexed
// literal by itself, so the header is sent under exactly that name.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json.h"
#include "service/social_view.h"

namespace service {

// Where requests go: a base address without a trailing "/", and the certificates trusted
// there (empty: the system's store).
struct Endpoint {
  std::string base;
  std::filesystem::path ca_bundle;
};

inline constexpr std::chrono::seconds social_time_limit{15};

inline constexpr std::string_view unreachable_sentence =
    "The verdle could not be reached. Check this computer's network.";
inline constexpr std::string_view unreadable_sentence = "The verdle answered, but its answer could not be read.";
inline constexpr std::string_view unknown_shape_sentence = "The verdle answered in a shape this launcher cannot read.";
inline constexpr std::string_view unverified_message = "Comments need a verified Zindle on your verdle account.";

// "The launcher could not open a connection: {}."
std::string connection_sentence(std::string_view why);

// base + path with the launcher's user agent and one limit for the whole exchange; with
// a token, its Authorization header, on the route token_route allows. Fails with
// bearer_header's or token_route's sentence, before anything is sent. Redirects are not
// followed, so the token goes nowhere but the address asked.
std::expected<base::http::Request, std::string> service_request(const Endpoint& endpoint, std::string_view method,
                                                                std::string_view path,
                                                                const std::optional<std::string>& token,
                                                                std::chrono::milliseconds limit);

// The reply's first Retry-After, kept only when every byte is visible ASCII or TAB.
std::optional<std::string> kept_retry_after(const base::http::Response& reply);

// "Try again in one hour." / "... in {} seconds." / "... in {} minutes." / "Try again after {}."
std::string retry_after_message(const std::optional<std::string>& kept);

// The status and its standard reason phrase, "404 Not Found"; a code without one gives
// "599 <unknown status code>".
std::string status_words(long status);

using SocialOutcome = std::expected<SocialView, std::string>;

// What a reply that was read whole says, by its status. `token` is the one sent: a 401
// removes the token file in `launcher_dir` only while it still holds that token, and the
// service's own error text has it hidden.
SocialOutcome judge_reply(const std::filesystem::path& launcher_dir, long status,
                          const std::optional<std::string>& retry_after, std::string_view text,
                          const std::optional<std::string>& token);

// One social request to site.base + path, blocking until the whole exchange has ended (at
// most 15 s). The body, when given, goes as compact JSON. Every reply of the service is a
// SocialView; a request that cannot be made or whose reply cannot be read is a sentence.
SocialOutcome social_request(const Endpoint& site, const std::filesystem::path& launcher_dir,
                             std::string_view method, std::string_view path,
                             const std::optional<std::string>& token,
                             const std::optional<base::json::Value>& body);

}  // namespace service
