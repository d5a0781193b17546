#include <gtest/gtest.h>

#include "config/identity.h"
#include "launcher/links.h"
#include "launcher/windows.h"

namespace launcher {
namespace {

// The refused near misses include userinfo before an @, a port followed by more host, an empty or
// missing port, https, an uppercase scheme, IPv6 loopback and a leading space.
TEST(LinkAllowed, LoopbackAppsTheSiteAndTheAboutLinksOnly) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::string site(config::site);
  std::vector<Case> cases = {
      {"http://localhost:8080/notes?x#y", true},
      {"http://127.0.0.1:5173", true},
      {"http://127.0.0.1:5173#top", true},
      {"http://localhost:1@elsewhere.example/", false},
      {"http://localhost:80.evil.example/", false},
      {"http://localhost:/", false},
      {"http://localhost/", false},
      {"http://localhost", false},
      {"https://localhost:8080/", false},
      {"HTTP://localhost:8080/", false},
      {"http://[::1]:8080/", false},
      {site, true},
      {site + "/apps/hello-notes", true},
      {site + ".other.example/", false},
      {site + "@other.example/", false},
      {" " + site, false},
      {"", false},
      {"file:///etc/passwd", false},
  };
  // Each about link is allowed as given. An added slash is refused unless the link lies under the
  // site, whose paths are allowed anyway.
  for (auto link : config::about_links) {
    cases.push_back({std::string(link), true});
    if (!std::string_view(link).starts_with(site)) {
      cases.push_back({std::string(link) + "/", false});
    }
  }
  for (const auto& c : cases) EXPECT_EQ(link_allowed(c.url), c.allowed) << c.url;
}

// Extra zeros in month or day are accepted, and days are not checked against the month, so
// February 31 passes. A month outside 1..12, a day outside 1..31, a short year or other separators
// leave the text unchanged.
TEST(ReleaseDateText, WellFormedDatesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-09-29", "September 29, 2026"}, {"2026-9-5", "September 5, 2026"},
      {"2026-009-005", "September 5, 2026"}, {"2026-02-31", "February 31, 2026"},
      {"+026-01-01", "January 1, +026"},     {"2026-00-10", "2026-00-10"},
      {"2026-13-10", "2026-13-10"},          {"2026-01-00", "2026-01-00"},
      {"2026-01-32", "2026-01-32"},          {"26-01-01", "26-01-01"},
      {"2026-01", "2026-01"},                {"2026-01-01-01", "2026-01-01-01"},
      {"2026/01/01", "2026/01/01"},          {"2026-+-01", "2026-+-01"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(release_date_text(in), out) << in;
}

// Only a line starting with exactly "## " counts, with extra spaces allowed around the version and
// the dash. The first matching heading decides: an empty date gives nullopt without trying later
// lines. A date that is not date-shaped, like "soon", comes back as is.
TEST(Released, FindsTheHeadingOfThisVersion) {
  EXPECT_EQ(released("# Changelog\r\n\r\n## 0.1.5 - 2026-09-29\r\n", "0.1.5"), "September 29, 2026");
  EXPECT_EQ(released("## 0.1.6 - 2026-10-01\n##  0.1.5  -  2026-09-29 \n", "0.1.5"), "September 29, 2026");
  EXPECT_EQ(released("## 0.1.5 -   \r\n## 0.1.5 - 2026-09-29\r\n", "0.1.5"), std::nullopt);
  EXPECT_EQ(released("## 0.1.5 - soon\n", "0.1.5"), "soon");
  EXPECT_EQ(released(" ## 0.1.5 - 2026-09-29\n### 0.1.5 - 2026-09-29\n# 0.1.5 - 2026-09-29\n", "0.1.5"), std::nullopt);
  EXPECT_EQ(released("## 0.1.5\n", "0.1.5"), std::nullopt);
}

TEST(AboutInfo, ThisRelease) {
  auto info = about_info();
  EXPECT_EQ(info["version"], "0.1.5");
  EXPECT_EQ(info["released"], "September 29, 2026");
  EXPECT_EQ(info["links"].size(), 8u);
  // The object keeps insertion order, with version as its first key.
  EXPECT_EQ(info.begin().key(), "version");
}

}  // namespace
}  // namespace launcher
