// The embedded asset set and its serving: every file of the front end, brotli-compressed
// at build time, answered for requests under the page origin.
#pragma once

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
  std::string body;
};

// Answers one request of the page scheme; `url` is the full request address.
AssetResponse serve_asset(const Context& ctx, std::string_view url);

// The decompressed bytes of one asset by exact key ("/index.html"); none when the set
// lacks it or its data does not decompress.
std::optional<std::string> load_asset(std::string_view key);

// The keys of the set, and the CSP sources recorded for its scripts ("'sha256-...'").
std::vector<std::string_view> asset_keys();
std::vector<std::string_view> script_hashes();

}  // namespace config
