// The embedded asset set and its serving: every file of the front end, brotli-compressed
// at build time, answered for requests under the page origin.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/context.h"

namespace config {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
  // An asset's bytes are shared with the set's store of decompressed files, so no
  // answer copies them; a failure's text is its own. Never null.
  std::shared_ptr<const std::string> body;
};

// Answers one request of the page scheme; `url` is the full request address. Safe from
// any thread. Each asset is decompressed once, by the first request that needs it, and
// kept for the life of the process.
AssetResponse serve_asset(const Context& ctx, std::string_view url);

// The decompressed bytes of one asset by exact key ("/index.html"), decompressed anew;
// none when the set lacks it or its data does not decompress.
std::optional<std::string> load_asset(std::string_view key);

// The keys of the set, and the CSP sources recorded for its scripts ("'sha256-...'").
std::vector<std::string_view> asset_keys();
std::vector<std::string_view> script_hashes();

}  // namespace config
