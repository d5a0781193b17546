// HTTP requests on libcurl: one easy handle per request, blocking until the whole exchange
// ends. HTTP/2 over TLS when the server offers it, proxies from the environment as libcurl
// reads them, redirects only when asked.
//
//   base::http::Request r{.url = "https://verdle.example/x.json", .timeout = 20s,
//                         .user_agent = std::string(config::user_agent)};
//   auto answer = base::http::send(r);   // Response, or Failure{stage, text}
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  // Sent as is with the named method; none sends no body.
  std::optional<std::string> body;
  // Covers the whole exchange: connect, TLS, the head and the reading of the body (0: none).
  std::chrono::milliseconds timeout{30'000};
  std::string user_agent;
  bool follow_redirects = false;
  // No proxy, whatever the environment names.
  bool direct = false;
  // When set, the only certificates trusted; otherwise the system's store.
  std::filesystem::path ca_bundle;
};

struct Response {
  long status = 0;
  std::vector<Header> headers;  // of the final answer, in the order received
  std::string body;

  // The first header of that name (any case), without surrounding white space.
  std::optional<std::string_view> header(std::string_view name) const;
};

enum class Stage {
  setup,  // the request could not be put together (the client's fault, not the network's)
  head,   // no answer's head arrived: connect, TLS, proxy, time-out before the status line
  body,   // the head arrived, then reading the body failed (its time-out included)
};

struct Failure {
  Stage stage = Stage::setup;
  std::string text;  // libcurl's description
  long status = 0;   // body stage: the status the head carried
};

// "setup", "head" or "body".
std::string_view stage_name(Stage stage);

// Sends one request and reads the whole answer. Any status is a Response; only a transport
// failure is a Failure. Safe from any thread.
std::expected<Response, Failure> send(const Request& request);

// Told of each piece of a success's (2xx) body as it arrives, after it joined the body:
// the piece's size and the answer's Content-Length when that is a plain decimal number.
using OnPiece = std::function<void(std::size_t size, std::optional<std::uint64_t> total)>;

// The same, reporting the body's pieces as they come.
std::expected<Response, Failure> send(const Request& request, const OnPiece& on_piece);

}  // namespace base::http
