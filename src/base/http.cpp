/*
 * Sends one HTTP request through a libcurl easy handle and collects the answer through two
 * callbacks. send builds a header list and sets options through Options, which stops at the first
 * refused option. libcurl then calls on_header for each head line and on_body for each body piece,
 * and both write into one Exchange on send's stack. on_header resets that state at every status
 * line, so only the last answer's head and body are kept. After easy_perform, a transport error
 * becomes a Failure whose stage depends on whether the final head was complete; otherwise the
 * headers and body move into the Response.
 */
#include "base/http.h"

#include <cstddef>
#include <memory>

#include "base/curl_library.h"

namespace base::http {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Head lines arrive with their CRLF, so trimming both ends also drops the line end.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only A to Z, with no locale involved, so header names compare the same everywhere.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A head with one of these statuses, a Location and following turned on is taken as a hop, not as
// the final answer.
bool followed_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks gather while libcurl runs the exchange.
struct Exchange {
  // Copied from the request, so on_header knows whether a redirect's head will be followed.
  bool follow = false;
  // The status of the answer being read, taken from its status line; it stays 0 until a status
  // line is seen.
  long status = 0;
  bool has_location = false;
  // The final answer's head is complete; a failure from here on is the body's.
  bool head_done = false;
  std::vector<Header> headers;
  std::string body;
  // Points at send's argument, which lives until easy_perform returns.
  const OnPiece* on_piece = nullptr;
};

// A Content-Length of digits only; anything else is no length at all.
std::optional<std::uint64_t> content_length(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    if (!same_name(h.name, "content-length")) continue;
    // At most 19 decimal digits always fit in 64 bits, so n cannot overflow. "1024" gives 1024,
    // while "1e3" or a value left empty after trimming gives none.
    if (h.value.empty() || h.value.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : h.value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

// libcurl calls this for each head line, including the status line and the blank line that ends
// each head, for every answer along the way. Returning n accepts the line; any other count would
// abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);

  if (line.starts_with("HTTP/")) {
    // Each answer starts afresh: an interim 1xx or a followed redirect is not the one kept.
    ex.headers.clear();
    ex.body.clear();
    ex.has_location = false;
    ex.head_done = false;
    ex.status = 0;
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return n;
    // Reads at most three digits after the first space: "HTTP/1.1 404 Not Found" gives 404 and
    // "HTTP/2 200" gives 200. A line with no digits there leaves 0.
    for (std::size_t i = space + 1; i < n && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
      ex.status = ex.status * 10 + (line[i] - '0');
    }
    return n;
  }

  const std::string_view content = trim(line);
  if (content.empty()) {
    // The blank line ends a head. After a 1xx or a redirect that will be followed, head_done stays
    // false, so a failure after it still counts as the head stage.
    const bool interim = ex.status < 200;
    const bool redirected = ex.follow && ex.has_location && followed_status(ex.status);
    ex.head_done = !interim && !redirected;
    return n;
  }
  // Tested on the raw line, because the trimmed content has lost its leading white space. With no
  // header yet, the line is read as a new header.
  if ((line.front() == ' ' || line.front() == '\t') && !ex.headers.empty()) {
    // A folded line continues the header before it.
    ex.headers.back().value += ' ';
    ex.headers.back().value += content;
    return n;
  }
  const std::size_t colon = content.find(':');
  // A line with no colon is dropped.
  if (colon == std::string_view::npos) return n;
  Header h{std::string(trim(content.substr(0, colon))), std::string(trim(content.substr(colon + 1)))};
  if (same_name(h.name, "location")) ex.has_location = true;
  ex.headers.push_back(std::move(h));
  return n;
}

// Keeps every piece, since the Response needs the whole body. The progress callback runs only for
// 2xx answers and reparses Content-Length on each piece.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& ex = *static_cast<Exchange*>(user);
  ex.body.append(data, size * count);
  if (ex.on_piece && *ex.on_piece && ex.status >= 200 && ex.status < 300) {
    (*ex.on_piece)(size * count, content_length(ex.headers));
  }
  return size * count;
}

// The deleters give the handle and the list back to the library they came from, so every early
// return in send frees them.
struct EasyFree {
  const CurlLibrary* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};
struct ListFree {
  const CurlLibrary* curl;
  void operator()(curl_slist* l) const { curl->slist_free_all(l); }
};

// Sets options until the first one libcurl refuses; that one's code is kept.
class Options {
 public:
  Options(const CurlLibrary& curl, CURL* h) : curl_(curl), h_(h) {}
  template <class T>
  void set(CURLoption option, T value) {
    if (code_ == CURLE_OK) code_ = curl_.easy_setopt(h_, option, value);
  }
  CURLcode code() const { return code_; }

 private:
  const CurlLibrary& curl_;
  CURL* h_;
  CURLcode code_ = CURLE_OK;
};

// Prefers libcurl's error buffer, which names the particular failure, and falls back to the
// generic text for the code when the buffer is empty.
Failure failure(const CurlLibrary& curl, Stage stage, CURLcode code, const char* detail) {
  std::string text = detail && *detail ? detail : curl.easy_strerror(code);
  return Failure{stage, std::move(text)};
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (same_name(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::string_view stage_name(Stage stage) {
  switch (stage) {
    case Stage::setup:
      return "setup";
    case Stage::head:
      return "head";
    case Stage::body:
      return "body";
  }
  // Reached only for a value outside the enum.
  return "setup";
}

std::expected<Response, Failure> send(const Request& request) { return send(request, OnPiece{}); }

std::expected<Response, Failure> send(const Request& request, const OnPiece& on_piece) {
  auto library = curl_library();
  if (!library) return std::unexpected(Failure{Stage::setup, library.error()});
  const CurlLibrary& curl = **library;
  std::unique_ptr<CURL, EasyFree> easy(curl.easy_init(), EasyFree{&curl});
  if (!easy) return std::unexpected(Failure{Stage::setup, "libcurl could not make a handle"});
  CURL* h = easy.get();

  Exchange ex;
  ex.follow = request.follow_redirects;
  ex.on_piece = &on_piece;
  // Zeroed, so an empty buffer means libcurl wrote no detail. libcurl writes into it during
  // easy_perform, so it must outlive that call.
  char detail[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListFree> headers(nullptr, ListFree{&curl});
  // slist_append returns the grown list or null. On null, the old list stays owned by headers and
  // is freed on return. The list is released before reset because grown can be the very pointer
  // already held, and reset would free it.
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl.slist_append(headers.get(), line.c_str());
    if (!grown) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  for (const auto& header : request.headers) {
    if (!add_header(header.name + ": " + header.value)) {
      return std::unexpected(Failure{Stage::setup, "out of memory for the request's headers"});
    }
  }
  // A POST or PUT without a body still says so with "Content-Length: 0" (some front ends
  // refuse one that does not), and claims no form content.
  static const std::string no_body;
  // no_body is static, so its pointer stays valid while libcurl reads the post fields during
  // easy_perform.
  const bool bodiless_send = !request.body && (request.method == "POST" || request.method == "PUT");
  const std::string* body = request.body ? &*request.body : (bodiless_send ? &no_body : nullptr);
  // A header with nothing after the colon removes the one libcurl would add itself.
  if (bodiless_send && !add_header("Content-Type:")) {
    return std::unexpected(Failure{Stage::setup, "out of memory for the request's headers"});
  }
  // A body waits for no "100 Continue": the servers spoken to answer at once.
  if (body != nullptr && !add_header("Expect:")) {
    return std::unexpected(Failure{Stage::setup, "out of memory for the request's headers"});
  }

  Options o(curl, h);
  o.set(CURLOPT_ERRORBUFFER, detail);
  // No signals: requests run on many threads at once.
  o.set(CURLOPT_NOSIGNAL, 1L);
  o.set(CURLOPT_URL, request.url.c_str());
  o.set(CURLOPT_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  o.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  o.set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  o.set(CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  o.set(CURLOPT_MAXREDIRS, 10L);
  // A proxy's answer to CONNECT is not the server's head.
  o.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (request.direct) o.set(CURLOPT_NOPROXY, "*");
  if (!request.user_agent.empty()) o.set(CURLOPT_USERAGENT, request.user_agent.c_str());
  if (!request.ca_bundle.empty()) {
    o.set(CURLOPT_CAINFO, request.ca_bundle.c_str());
    // Clears the certificate folder, so the bundle is the only source of trust.
    o.set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  if (headers) o.set(CURLOPT_HTTPHEADER, headers.get());

  if (body != nullptr) {
    // The size is given explicitly, so a body holding NUL bytes is sent whole rather than measured
    // as a C string.
    o.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    o.set(CURLOPT_POSTFIELDS, body->data());
    // PUT or any other method with a body is sent the way POST is, with only the method name
    // changed. A bodiless PUT therefore sends an empty body under the name PUT.
    if (request.method != "POST") o.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    o.set(CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    o.set(CURLOPT_NOBODY, 1L);
  } else {
    o.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  o.set(CURLOPT_HEADERFUNCTION, &on_header);
  o.set(CURLOPT_HEADERDATA, static_cast<void*>(&ex));
  o.set(CURLOPT_WRITEFUNCTION, &on_body);
  o.set(CURLOPT_WRITEDATA, static_cast<void*>(&ex));
  // Options kept only the first refusal, so one check here covers every option above.
  if (o.code() != CURLE_OK) return std::unexpected(failure(curl, Stage::setup, o.code(), detail));

  const CURLcode done = curl.easy_perform(h);
  if (done != CURLE_OK) {
    // The stage is body only once the final head was complete; in that case the status it carried
    // goes with the failure.
    Failure f = failure(curl, ex.head_done ? Stage::body : Stage::head, done, detail);
    if (ex.head_done) f.status = ex.status;
    return std::unexpected(std::move(f));
  }

  Response response;
  // Uses the status libcurl recorded, and the one parsed by on_header only if asking for it fails.
  if (curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status) != CURLE_OK) response.status = ex.status;
  response.headers = std::move(ex.headers);
  response.body = std::move(ex.body);
  return response;
}

}  // namespace base::http
