#include "config/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "config/context.h"
#include "config/identity.h"

namespace {

const std::string origin(config::page_origin);

std::string header(const config::AssetResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

bool has_header(const config::AssetResponse& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return h.first == name; });
}

class Serving : public ::testing::Test {
 protected:
  config::AssetResponse get(const std::string& path) { return config::serve_asset(ctx_, origin + path); }
  config::Context ctx_ = config::build_context();
};

TEST(AssetSet, HoldsExactlyTheSixteenFiles) {
  std::vector<std::string> keys;
  for (auto k : config::asset_keys()) keys.emplace_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "/about.css", "/about.html", "/about.js", "/app.css", "/app.js",
                      "/brand/README.md", "/brand/mo-mark.svg", "/brand/morvane-bot-logo.svg",
                      "/brand/verdle-mark-256.png", "/brand/zindle-logo.svg", "/fonts/Fraunces.ttf",
                      "/fonts/LICENSE-Fraunces.txt", "/fonts/LICENSE-Nunito.txt", "/fonts/Nunito.ttf",
                      "/index.html", "/verdle-mark.png"}));
  for (auto k : config::asset_keys()) EXPECT_TRUE(config::load_asset(k)) << k;
}

TEST(AssetSet, LookupIsByExactKey) {
  EXPECT_TRUE(config::load_asset("/app.js"));
  for (const char* key : {"app.js", "/APP.JS", "/app.js/", "//app.js", "/brand", "/x/../app.js", ""}) {
    EXPECT_FALSE(config::load_asset(key)) << key;
  }
}

// Text files keep the line ends they are published with: CR LF everywhere but the pages.
TEST(AssetSet, LineEnds) {
  for (auto k : config::asset_keys()) {
    const std::string key(k);
    if (key.ends_with(".png") || key.ends_with(".ttf") || key.ends_with(".svg")) continue;
    const std::string text = *config::load_asset(key);
    const bool crlf = !key.ends_with(".html");
    std::size_t lone_lf = 0, cr = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') ++cr;
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++lone_lf;
    }
    if (crlf) {
      EXPECT_EQ(lone_lf, 0u) << key;
      EXPECT_GT(cr, 0u) << key;
    } else {
      EXPECT_EQ(cr, 0u) << key;
    }
  }
}

// The policy forbids inline scripts and handlers; a page that carried one would break.
TEST(AssetSet, PagesCarryNoInlineScript) {
  const std::regex inline_script(R"(<script(?![^>]*\ssrc=)[^>]*>)", std::regex::icase);
  const std::regex handler(R"(<[^>]*\son[a-z]+\s*=)", std::regex::icase);
  const std::regex js_url(R"(javascript:)", std::regex::icase);
  for (const char* page : {"/index.html", "/about.html"}) {
    const std::string html = *config::load_asset(page);
    EXPECT_FALSE(std::regex_search(html, inline_script)) << page;
    EXPECT_FALSE(std::regex_search(html, handler)) << page;
    EXPECT_FALSE(std::regex_search(html, js_url)) << page;
  }
}

// Every address the About page can open is one the launcher lists, and it offers all eight.
TEST(AssetSet, AboutPageLinksAreTheLaunchersList) {
  const std::string html = *config::load_asset("/about.html");
  const std::regex href(R"re(data-href="([^"]*)")re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), href); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1]);
  }
  std::vector<std::string> listed(config::about_links.begin(), config::about_links.end());
  std::sort(found.begin(), found.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(found, listed);
}

struct Case {
  const char* request;      // path after the origin
  const char* served;       // the key whose bytes come back
  const char* content_type;
};

TEST_F(Serving, RequestsFindTheirFile) {
  const Case cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/nothing/here", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/about.html", "/about.html", "text/html"},
      {"/app.js?v=3#top", "/app.js", "text/javascript"},
      {"/app.js#frag?not-a-query", "/app.js", "text/javascript"},
      {"/about.js", "/about.js", "text/javascript"},
      {"/app.css", "/app.css", "text/css"},
      {"/about.css", "/about.css", "text/css"},
      {"/brand/mo-mark.svg", "/brand/mo-mark.svg", "image/svg+xml"},
      {"/brand%2Fmo-mark.svg", "/brand/mo-mark.svg", "image/svg+xml"},
      {"/brand%2fzindle-logo.svg", "/brand/zindle-logo.svg", "image/svg+xml"},
      {"/brand\\morvane-bot-logo.svg", "/brand/morvane-bot-logo.svg", "image/svg+xml"},
      {"/brand%5Cmo-mark.svg", "/brand/mo-mark.svg", "image/svg+xml"},
      {"/./brand//./mo-mark.svg", "/brand/mo-mark.svg", "image/svg+xml"},
      {"/%61pp.js", "/app.js", "text/javascript"},
      {"/verdle-mark.png", "/verdle-mark.png", "image/png"},
      {"/brand/verdle-mark-256.png", "/brand/verdle-mark-256.png", "image/png"},
      {"/fonts/Fraunces.ttf", "/fonts/Fraunces.ttf", "application/font-sfnt"},
      {"/fonts/Nunito.ttf", "/fonts/Nunito.ttf", "application/font-sfnt"},
      {"/fonts/LICENSE-Fraunces.txt", "/fonts/LICENSE-Fraunces.txt", "text/plain"},
      {"/fonts/LICENSE-Nunito.txt", "/fonts/LICENSE-Nunito.txt", "text/plain"},
      {"/brand/README.md", "/brand/README.md", "text/html"},
      // ".." is a part of the key like any other, so it matches nothing and falls back.
      {"/brand/../app.js", "/index.html", "text/html"},
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/%2e%2e/app.js", "/index.html", "text/html"},
      // The type comes from the path as asked, before the fallback: the page's bytes
      // announce HTML whatever the name.
      {"/missing.css", "/index.html", "text/html"},
      {"/APP.JS", "/index.html", "text/html"},
      {"/%ff%fe", "/index.html", "text/html"},
      {"/100%", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto r = get(c.request);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*r.body, *config::load_asset(c.served));
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), origin);
    // Anything answered as HTML is a document of the origin and gets the policy.
    EXPECT_EQ(has_header(r, "Content-Security-Policy"),
              std::string(c.served).ends_with(".html") || r.content_type == "text/html");
  }
}

TEST_F(Serving, UrlOutsideTheOriginGetsTheMainPage) {
  for (const char* url : {"https://verdle.example/app.js", "file:///app.js", "/app.js", "verdle://other/app.js"}) {
    const auto r = config::serve_asset(ctx_, url);
    EXPECT_EQ(*r.body, *config::load_asset("/index.html")) << url;
    EXPECT_TRUE(has_header(r, "Content-Security-Policy")) << url;
  }
}

TEST_F(Serving, HtmlAnswersCarryThePolicyWithTheScriptHashes) {
  const auto hashes = config::script_hashes();
  ASSERT_EQ(hashes.size(), 2u);
  const std::string expected =
      "default-src 'self'; img-src 'self' data: https://verdle.example; "
      "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self' " +
      std::string(hashes[0]) + " " + std::string(hashes[1]) +
      "; connect-src 'none'; frame-src 'none'; object-src 'none'";
  // The brand note is no page, but it is answered as HTML.
  for (const char* page : {"/", "/about", "/index.html", "/about.html", "/brand/README.md", "/brand/README.md?x"}) {
    EXPECT_EQ(header(get(page), "Content-Security-Policy"), expected) << page;
  }
}

TEST_F(Serving, PolicyGainsSelfWhenTheConfigurationLacksIt) {
  for (auto& d : ctx_.csp) {
    if (d.name == "script-src") d.sources = {"'unsafe-eval'"};
  }
  const std::string csp = header(get("/"), "Content-Security-Policy");
  const auto hashes = config::script_hashes();
  EXPECT_NE(csp.find("script-src 'unsafe-eval' 'self' " + std::string(hashes[0]) + " " + std::string(hashes[1]) +
                     ";"),
            std::string::npos)
      << csp;
}

}  // namespace
