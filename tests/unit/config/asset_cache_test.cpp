#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/asset_table.h"
#include "config/context.h"
#include "config/identity.h"

namespace {

// The file a key was built from, in whichever of the set's two roots holds it.
std::string source_bytes(std::string_view key) {
  for (const char* root : {VERDLE_UI_ROOT, VERDLE_GENERATED_UI_ROOT}) {
    const std::filesystem::path file = std::filesystem::path(root) / std::string(key.substr(1));
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
  }
  ADD_FAILURE() << "no source file for " << key;
  return {};
}

// A cache no request has touched, asked for every asset by several threads at once, each
// starting at a different asset: every answer is the source file byte for byte, and all
// answers for one asset share one decompressed copy.
TEST(AssetCache, ServesTheSourceFilesToManyThreadsAtOnce) {
  const config::Context ctx = config::build_context();
  const config::detail::AssetCache cache(config::detail::embedded_set());
  const auto keys = config::asset_keys();
  const std::size_t n = keys.size();
  constexpr std::size_t threads = 8;

  std::vector<std::vector<config::AssetResponse>> got(threads, std::vector<config::AssetResponse>(n));
  std::latch start(threads);
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      start.arrive_and_wait();
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = (i + t) % n;
        got[t][k] = config::detail::serve_from(cache, ctx, std::string(config::page_origin) + std::string(keys[k]));
      }
    });
  }
  for (auto& th : pool) th.join();

  for (std::size_t k = 0; k < n; ++k) {
    SCOPED_TRACE(keys[k]);
    const std::string source = source_bytes(keys[k]);
    for (std::size_t t = 0; t < threads; ++t) {
      ASSERT_EQ(got[t][k].status, 200);
      EXPECT_TRUE(*got[t][k].body == source);
      EXPECT_EQ(got[t][k].body.get(), got[0][k].body.get());
    }
  }
}

}  // namespace
