/*
 * Serves the embedded front-end files. A request URL is cut down to a path, turned into an exact
 * lookup key, and matched by binary search against the asset set, with fallbacks that end at
 * "/index.html". AssetCache keeps one lazily filled slot per asset, so each brotli stream is
 * decompressed at most once and later answers share the same bytes. The response gets a sniffed or
 * extension-based content type, the page origin as Access-Control-Allow-Origin, and, for anything
 * answered as HTML, a content security policy extended with the set's script sources. load_asset
 * skips the cache and decompresses on every call.
 */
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

// Size of the output buffer, and also the largest input slice offered to the decoder in one call.
constexpr std::size_t window = 4096;

// Value of one hex digit in either case, or -1 so that the caller leaves the "%" as it is.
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
    // Needs two bytes after the "%": an input of "%4" fails this test, so "%" and "4" are copied
    // unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Example: "%2F" gives 2*16+15 = 47, the byte "/". Decoding happens before key_of splits
        // the path, so an encoded separator splits just like a plain one.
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
    // An address outside the page origin is reduced to nothing, so it ends up served as
    // "index.html".
    url = {};
  }
  // Only one trailing "/" is removed here; key_of drops any further empty parts anyway.
  if (url.ends_with('/')) url.remove_suffix(1);
  // Decoded bytes are made valid UTF-8 before they become a key or are echoed in an error body.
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
  // The "<=" runs one more pass for the part after the last separator, even when that part is
  // empty. Example: "a/./b\c" gives "/a/b/c", while "" or "./" gives "/".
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
  // This is a binary search, so set.assets must be sorted by key in the same order as
  // std::string_view comparison.
  auto it = std::lower_bound(set.assets.begin(), set.assets.end(), key,
                             [](const Asset& a, std::string_view k) { return a.key < k; });
  if (it == set.assets.end() || it->key != key) return nullptr;
  return &*it;
}

// Works on a copy of the context's directives. When the set has scripts, every "script-src"
// directive gets "'self'" if it lacks it, followed by all recorded script sources. With no
// scripts, the context's policy is used as it is.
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

// A decoder error, input cut short, or bytes left over after the stream ends all give no value
// rather than partial output.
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
  // Each pass offers fed bytes starting at next. Example: with 10000 bytes, the first call gets
  // 4096. If it takes 3000 before the output buffer fills, next moves on by 3000, left becomes
  // 7000, and the next call offers the remaining 1096.
  for (;;) {
    std::size_t in_window = fed;
    const std::uint8_t* in = next;
    std::uint8_t* o = buffer.data();
    std::size_t room = buffer.size();
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &in_window, &in, &room, &o, nullptr);
    // The bytes written in this pass are the buffer size minus the room left.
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

// entries_ has one slot per asset, in the same order, so a slot is found by the asset's index in
// set_.assets.
AssetCache::AssetCache(AssetSet set) : set_(set), entries_(std::make_unique<Entry[]>(set.assets.size())) {}

std::shared_ptr<const std::string> AssetCache::served(std::string_view key) const {
  const Asset* a = find(set_, key);
  if (!a) return nullptr;
  // The index is the pointer distance from the start of the asset array, into which find returned
  // a pointer.
  Entry& e = entries_[static_cast<std::size_t>(a - set_.assets.data())];
  // Damaged data stays damaged: a failed decompression is not tried again either.
  std::call_once(e.once, [&] {
    auto bytes = decompress(a->stream());
    if (!bytes) return;
    // Only keys ending in ".html" are made valid UTF-8; every other asset keeps its exact bytes.
    if (a->key.ends_with(".html")) bytes = base::text::to_valid_utf8(*bytes);
    e.bytes = std::make_shared<const std::string>(std::move(*bytes));
  });
  // Null when decompression failed, and every later call sees the same null.
  return e.bytes;
}

AssetResponse serve_from(const AssetCache& cache, const Context& ctx, std::string_view url) {
  const std::string path = requested_path(url);
  const std::string key = key_of(path);

  std::string found;
  std::shared_ptr<const std::string> body;
  // Fallbacks are tried in order. Example: path "docs" gives key "/docs" and tries "/docs",
  // "/docs.html", "/docs/index.html", then "/index.html". So an unknown path is answered with the
  // index page whenever that page exists.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    body = cache.served(candidate);
    if (body) {
      found = candidate;
      break;
    }
  }

  AssetResponse r;
  // Reached only when even "/index.html" is absent or does not decompress; the echoed path is the
  // decoded one.
  if (!body) {
    r.status = 500;
    r.content_type = "text/plain";
    r.headers = {{"Access-Control-Allow-Origin", std::string(page_origin)}};
    r.body = std::make_shared<const std::string>("asset not found: " + path);
    return r;
  }

  r.body = std::move(body);
  // The type is judged from the requested path, not from the matched key. "/docs" has no dot, so
  // unless the body's signature decides, it is "text/html".
  r.content_type = std::string(content_type_for(path, *r.body));
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
  // Whatever is answered as HTML is a document of the page origin, pages or not.
  if (found.ends_with(".html") || r.content_type == "text/html") {
    r.headers.emplace_back("Content-Security-Policy", page_policy(ctx, cache.set()));
  }
  return r;
}

}  // namespace detail

AssetResponse serve_asset(const Context& ctx, std::string_view url) {
  // A function-local static, so the cache is built once, on the first call, and its initialisation
  // is thread-safe.
  static const detail::AssetCache cache(detail::embedded_set());
  return detail::serve_from(cache, ctx, url);
}

std::optional<std::string> load_asset(std::string_view key) {
  // Reads the set directly instead of the cache, so each call decompresses again.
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
