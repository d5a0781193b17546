#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/asset_table.h"
#include "config/context.h"

namespace {

using config::detail::Asset;
using config::detail::AssetCache;
using config::detail::AssetSet;
using config::detail::decompress;

std::string stream_of(std::string_view key) {
  for (const auto& a : config::detail::embedded_set().assets) {
    if (a.key == key) return std::string(a.stream());
  }
  return {};
}

TEST(Decompress, WholeStreamsDecode) {
  // The largest asset crosses many 4,096-byte windows both ways.
  const std::string font = stream_of("/fonts/Fraunces.ttf");
  ASSERT_GT(font.size(), 3 * 4096u);
  const auto out = decompress(font);
  ASSERT_TRUE(out);
  EXPECT_GT(out->size(), font.size());
  EXPECT_EQ(out->substr(0, 4), std::string("\0\1\0\0", 4));
}

TEST(Decompress, DamagedStreamsAreNotFound) {
  const std::string good = stream_of("/app.css");
  ASSERT_TRUE(decompress(good));
  const std::string font = stream_of("/fonts/Nunito.ttf");
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"empty", ""},
      {"not brotli", "this is plain text, not a brotli stream"},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"last byte missing", good.substr(0, good.size() - 1)},
      {"cut after many windows", font.substr(0, font.size() - 7)},
      {"bytes after the end", good + "tail"},
      {"all ones", std::string(64, '\xff')},
  };
  for (const auto& [what, stream] : damaged) {
    EXPECT_FALSE(decompress(stream)) << what;
  }
}

// A set with chosen entries damaged: lookup moves on to the next candidate, and a set with
// nothing usable answers 500.
class DamagedSet : public ::testing::Test {
 protected:
  void add(std::string_view key, std::string stream) {
    keep_.push_back(std::make_unique<std::string>(std::move(stream)));
    const std::string& s = *keep_.back();
    assets_.push_back({key, reinterpret_cast<const unsigned char*>(s.data()), s.size()});
  }
  config::AssetResponse get(const std::string& path) {
    return config::detail::serve_from(AssetCache(AssetSet{assets_, {}}), ctx_, "verdle://localhost" + path);
  }
  std::string broken(std::string_view key) {
    const std::string s = stream_of(key);
    return s.substr(0, s.size() / 2);
  }
  config::Context ctx_ = config::build_context();
  std::vector<std::unique_ptr<std::string>> keep_;
  std::vector<Asset> assets_;  // kept in key order
};

TEST_F(DamagedSet, FallsThroughToTheNextCandidate) {
  add("/about.html", broken("/about.html"));
  add("/about/index.html", stream_of("/about.html"));
  add("/index.html", stream_of("/index.html"));
  const auto about = get("/about");
  EXPECT_EQ(about.status, 200);
  EXPECT_EQ(*about.body, *decompress(stream_of("/about.html")));
}

TEST_F(DamagedSet, DamagedMainPageAnswers500) {
  add("/about.html", broken("/about.html"));
  add("/index.html", broken("/index.html"));
  for (const auto& [request, path] : std::vector<std::pair<std::string, std::string>>{
           {"/about", "about"},
           {"/", "index.html"},
           {"/brand%2Fx.svg", "brand/x.svg"},
           {"/caf%C3%A9", "caf\xC3\xA9"},
           {"/a%FFb", "a\xEF\xBF\xBD" "b"},
           {"/a%C3", "a\xEF\xBF\xBD"}}) {
    const auto r = get(request);
    EXPECT_EQ(r.status, 500) << request;
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(*r.body, "asset not found: " + path);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Access-Control-Allow-Origin");
    EXPECT_EQ(r.headers[0].second, "verdle://localhost");
  }
}

TEST_F(DamagedSet, NoScriptsMeansTheConfiguredScriptSourcesAlone) {
  add("/index.html", stream_of("/index.html"));
  const auto r = get("/");
  ASSERT_EQ(r.status, 200);
  std::string csp;
  for (const auto& [k, v] : r.headers) {
    if (k == "Content-Security-Policy") csp = v;
  }
  EXPECT_EQ(csp, config::csp_text(ctx_.csp));
}

}  // namespace
