/*
 * Puts together the launcher's HTTPS requests to the service and turns each reply into a
 * SocialView or a sentence. social_request builds the request with service_request, adds any JSON
 * body, sends it once and maps a failed exchange to one of three sentences by its stage. It then
 * decodes the body with decode_reply_text and hands the status, the filtered Retry-After and the
 * text to judge_reply. judge_reply decides by status: a 2xx body must read as a verdle view, 401,
 * 403 and 429 have fixed views, and any other status takes the service's own error text or the
 * status with its reason phrase.
 */
#include "service/requests.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "config/identity.h"
#include "service/reply_text.h"
#include "service/token.h"
#include "service/token_route.h"

namespace service {

namespace {

struct Phrase {
  long status;
  std::string_view words;
};

// Searched front to back by status_words; a status with no row, such as 299, gets the unknown text
// instead of a phrase.
constexpr Phrase phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// "+"? then one or more ASCII digits, within 64 bits unsigned.
std::optional<std::uint64_t> whole_seconds(std::string_view text) {
  // The sign is dropped before the empty check, so "+" alone is refused and "+30" reads as 30.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before n * 10 + digit could pass the 64-bit maximum: with n = 1844674407370955161,
    // digit 5 still fits and gives exactly the maximum, while digit 6 is refused.
    if (n > (max - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

// Any 2xx status counts, not only 200.
bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string connection_sentence(std::string_view why) {
  return "The launcher could not open a connection: " + std::string(why) + ".";
}

std::expected<base::http::Request, std::string> service_request(const Endpoint& endpoint, std::string_view method,
                                                                std::string_view path,
                                                                const std::optional<std::string>& token,
                                                                std::chrono::milliseconds limit) {
  base::http::Request request;
  request.method = std::string(method);
  // The plain address; with a token it is replaced below by the one token_route gives.
  request.url = endpoint.base + std::string(path);
  request.timeout = limit;
  request.user_agent = std::string(config::user_agent);
  request.ca_bundle = endpoint.ca_bundle;
  request.follow_redirects = false;
  if (token) {
    // The header value and the route are both settled before the request is returned, so a failure
    // in either leaves nothing that could be sent.
    auto value = bearer_header(*token);
    if (!value) return std::unexpected(std::move(value.error()));
    auto route = token_route(endpoint.base, path);
    if (!route) return std::unexpected(std::move(route.error()));
    request.url = std::move(route->url);
    request.direct = route->direct;
    request.headers.push_back({"Authorization", std::move(*value)});
  }
  return request;
}

std::optional<std::string> kept_retry_after(const base::http::Response& reply) {
  const auto value = reply.header("Retry-After");
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    // TAB, space and bytes 0x21 to 0x7E pass; any other control byte, DEL or any byte above 0x7F
    // drops the whole value, so it never reaches a message.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return std::string(*value);
}

std::string retry_after_message(const std::optional<std::string>& kept) {
  // No usable header, including one dropped by kept_retry_after, gives the one-hour wording.
  if (!kept) return "Try again in one hour.";
  const auto n = whole_seconds(*kept);
  // A value that is not whole seconds, such as an HTTP-date, is quoted as it came.
  if (!n) return "Try again after " + *kept + ".";
  // From 120 seconds on, minutes rounded up: 120 gives 2 minutes and 121 gives 3, while 119 stays
  // "119 seconds".
  if (*n >= 120) return "Try again in " + std::to_string(*n / 60 + (*n % 60 != 0 ? 1 : 0)) + " minutes.";
  return "Try again in " + std::to_string(*n) + " seconds.";
}

std::string status_words(long status) {
  std::string out = std::to_string(status) + " ";
  for (const Phrase& p : phrases) {
    if (p.status == status) return out + std::string(p.words);
  }
  return out + "<unknown status code>";
}

SocialOutcome judge_reply(const std::filesystem::path& launcher_dir, long status,
                          const std::optional<std::string>& retry_after, std::string_view text,
                          const std::optional<std::string>& token) {
  if (is_success(status)) {
    // A 2xx reply is only as good as its body: text that read_verdle_view cannot take becomes the
    // unknown-shape sentence, not an error view.
    auto reply = read_verdle_view(text);
    if (!reply) return std::unexpected(std::string(unknown_shape_sentence));
    return ok_view(*reply);
  }
  switch (status) {
    case 401:
      // Only the token that was turned away goes: one saved since, or a file that no
      // request sent, stays.
      if (token) remove_refused_token(launcher_dir, *token);
      return signed_out_view();
    case 403:
      return refused_view(SocialState::unverified, std::string(unverified_message));
    case 429:
      return refused_view(SocialState::rate_limited, retry_after_message(retry_after));
    default:
      break;
  }
  // Any status not handled above: the service's own error text, read with the token so it can be
  // hidden there, else for example "The verdle answered 404 Not Found."
  auto said = reply_error_text(text, token);
  if (!said) said = "The verdle answered " + status_words(status) + ".";
  return refused_view(SocialState::error, std::move(*said));
}

SocialOutcome social_request(const Endpoint& site, const std::filesystem::path& launcher_dir,
                             std::string_view method, std::string_view path,
                             const std::optional<std::string>& token,
                             const std::optional<base::json::Value>& body) {
  auto request = service_request(site, method, path, token, social_time_limit);
  if (!request) return std::unexpected(std::move(request.error()));
  if (body) {
    // Body and Content-Type are added only when a body is given, after service_request, so a GET
    // carries neither.
    request->body = base::json::write_compact(*body);
    request->headers.push_back({"Content-Type", "application/json"});
  }

  auto reply = base::http::send(*request);
  if (!reply) {
    // Failure is told by stage: setup gives the connection sentence with the HTTP layer's reason,
    // body the unreadable sentence, and every other stage the unreachable one.
    if (reply.error().stage == base::http::Stage::setup) {
      return std::unexpected(connection_sentence(reply.error().text));
    }
    // Judged before the status: an unread 401 leaves the token where it is.
    if (reply.error().stage == base::http::Stage::body) return std::unexpected(std::string(unreadable_sentence));
    return std::unexpected(std::string(unreachable_sentence));
  }
  // Decoded by its Content-Type into valid UTF-8 before judging, so judge_reply only sees text.
  const std::string text = decode_reply_text(reply->body, reply->header("Content-Type"));
  return judge_reply(launcher_dir, reply->status, kept_retry_after(*reply), text, token);
}

}  // namespace service
