#include "config/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include "base/text.h"
#include "config/asset_table.h"
#include "config/content_type.h"
#include "config/identity.h"

namespace config {
namespace detail {
namespace {

constexpr std::size_t window = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The request's path as the asset rules see it: no query or fragment, no origin, no
// trailing "/", percent-decoded, "index.html" when empty, no leading "/".
std::string requested_path(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  if (url.starts_with(page_origin)) {
    url.remove_prefix(page_origin.size());
  } else {
    url = {};
  }
  if (url.ends_with('/')) url.remove_suffix(1);
  std::string path = base::text::to_valid_utf8(percent_decode(url));
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

// Parts split at "/" or "\", empty and "." parts dropped. ".." stays a part: lookup is by
// exact key, so it can only ever fail to match, never climb out of the set.
std::string key_of(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

const Asset* find(const AssetSet& set, std::string_view key) {
  auto it = std::lower_bound(set.assets.begin(), set.assets.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  if (it == set.assets.end() || it->key != key) return nullptr;
  return &*it;
}

std::string page_policy(const Context& ctx, const AssetSet& set) {
  std::vector<Directive> csp = ctx.csp;
  if (!set.scripts.empty()) {
    for (auto& d : csp) {
      if (d.name != "script-src") continue;
      if (std::find(d.sources.begin(), d.sources.end(), "'self'") == d.sources.end()) {
        d.sources.emplace_back("'self'");
      }
      d.sources.insert(d.sources.end(), set.scripts.begin(), set.scripts.end());
    }
  }
  return csp_text(csp);
}

}  // namespace

std::optional<std::string> decompress(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  std::array<std::uint8_t, window> buffer;
  const auto* next = reinterpret_cast<const std::uint8_t*>(stream.data());
  std::size_t left = stream.size();
  // The input is handed over in windows too; what the decoder has not taken stays queued.
  std::size_t fed = std::min(left, window);
  for (;;) {
    std::size_t in_window = fed;
    const std::uint8_t* in = next;
    std::uint8_t* o = buffer.data();
    std::size_t room = buffer.size();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &in_window, &in, &room, &o, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - room);
    const std::size_t taken = fed - in_window;
    next += taken;
    left -= taken;
    fed = in_window;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (left != 0) return std::nullopt;  // bytes after the end of the stream
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (left == 0) return std::nullopt;  // cut short
        fed = std::min(left, window);
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::string> load_from(const AssetSet& set, std::string_view key) {
  const Asset* a = find(set, key);
  if (!a) return std::nullopt;
  return decompress(a->stream());
}

AssetResponse serve_from(const AssetSet& set, const Context& ctx, std::string_view url) {
  const std::string path = requested_path(url);
  const std::string key = key_of(path);

  std::string found;
  std::optional<std::string> body;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    body = load_from(set, candidate);
    if (body) {
      found = candidate;
      break;
    }
  }

  AssetResponse r;
  if (!body) {
    r.status = 500;
    r.content_type = "text/plain";
    r.headers = {{"Access-Control-Allow-Origin", std::string(page_origin)}};
    r.body = "asset not found: " + path;
    return r;
  }

  const bool page = found.ends_with(".html");
  r.body = page ? base::text::to_valid_utf8(*body) : std::move(*body);
  r.content_type = std::string(content_type_for(path, r.body));
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
  // Whatever is answered as HTML is a document of the page origin, pages or not.
  if (page || r.content_type == "text/html") {
    r.headers.emplace_back("Content-Security-Policy", page_policy(ctx, set));
  }
  return r;
}

}  // namespace detail

AssetResponse serve_asset(const Context& ctx, std::string_view url) {
  return detail::serve_from(detail::embedded_set(), ctx, url);
}

std::optional<std::string> load_asset(std::string_view key) {
  return detail::load_from(detail::embedded_set(), key);
}

std::vector<std::string_view> asset_keys() {
  std::vector<std::string_view> keys;
  for (const auto& a : detail::embedded_set().assets) keys.push_back(a.key);
  return keys;
}

std::vector<std::string_view> script_hashes() {
  const auto s = detail::embedded_set().scripts;
  return {s.begin(), s.end()};
}

}  // namespace config
