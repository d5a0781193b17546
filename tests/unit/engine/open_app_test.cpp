/*
 * Tests the helpers that run an opened app window. loopback_authority picks the host and port out
 * of a local address. saved_frame_for looks up a stored frame by id and checks its bounds.
 * on_app_navigation keeps same-origin navigation in the window and passes web links to the shell,
 * which TestShell records. download_name and on_app_download choose where a download is saved.
 */
#include "engine/open_app.h"

#include <gtest/gtest.h>

#include "shell/test_shell.h"

namespace engine {
namespace {

TEST(LoopbackAuthority, PlainHttpOnThisComputerWithAPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:8080", "localhost:8080"},
      {"http://127.0.0.1:0/app?x#y", "127.0.0.1:0"},
      {"http://127.0.0.1:65535?q", "127.0.0.1:65535"},
      {"http://localhost:+80/", "localhost:+80"},
      {"http://localhost:0080/", "localhost:0080"},
      {"HTTP://localhost:8080/", nullptr},
      {"https://localhost:8080/", nullptr},
      {"http://localhost/", nullptr},
      {"http://localhost:/", nullptr},
      {"http://localhost:65536/", nullptr},
      {"http://localhost:80x/", nullptr},
      {"http://localhost:80@evil/", nullptr},
      {"http://user@localhost:80/", nullptr},
      {"http://[::1]:80/", nullptr},
      {"http://0.0.0.0:80/", nullptr},
      {"http://localhost:+/", nullptr},
      {"http://localhost:-1/", nullptr},
      {"http://", nullptr},
  };
  for (auto [url, authority] : cases) {
    auto got = loopback_authority(url);
    if (authority) {
      EXPECT_EQ(got, std::optional<std::string_view>(authority)) << url;
    } else {
      EXPECT_FALSE(got) << url;
    }
  }
}

TEST(SavedFrameFor, BoundsAreStrictWhereTheyMustBe) {
  // Wraps f under id "a" and reports whether it is accepted.
  auto frame_of = [](core::Frame f) { return saved_frame_for({{"a", f}}, "a").has_value(); };
  // The first two values may go down to 320 and up to 20000, both inclusive. The third must lie
  // strictly between -10000 and 20000, and the fourth must be strictly above -2000.
  EXPECT_TRUE(frame_of({320, 240, -9999.5, -1999.5}));
  EXPECT_TRUE(frame_of({20000, 20000, 19999, 19999}));
  EXPECT_FALSE(frame_of({319.5, 600, 0, 0}));
  EXPECT_FALSE(frame_of({800, 20000.5, 0, 0}));
  EXPECT_FALSE(frame_of({800, 600, -10000, 0}));
  EXPECT_FALSE(frame_of({800, 600, 0, -2000}));
  EXPECT_FALSE(frame_of({800, 600, 20000, 0}));
  // An id with no saved frame gives nothing.
  EXPECT_FALSE(saved_frame_for({{"b", {800, 600, 0, 0}}}, "a"));
}

TEST(AppNavigation, StaysOnTheOriginTheRestGoesToTheBrowser) {
  shell::TestShell shell("/nonexistent");
  const std::string origin = "http://127.0.0.1:5173";
  // Same origin means the exact origin text followed by the end, "/", "?" or "#". Port 51730 is
  // refused even though its text starts with the origin.
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:5173", true},          {"http://127.0.0.1:5173/x", true},
      {"http://127.0.0.1:5173?q", true},        {"http://127.0.0.1:5173#f", true},
      {"http://127.0.0.1:51730/", false},       {"http://localhost:5173/", false},
      {"https://example.org/", false},          {"mailto:someone@example.org", false},
      {"file:///etc/passwd", false},            {"javascript:alert(1)", false},
  };
  for (auto [url, stays] : cases) EXPECT_EQ(on_app_navigation(shell, origin, url), stays) << url;
  // Only web addresses are handed on; other schemes are dropped.
  EXPECT_EQ(shell.opened(), (std::vector<std::string>{"http://127.0.0.1:51730/", "http://localhost:5173/",
                                                      "https://example.org/"}));
}

// The name is the last path segment with the query removed and percent escapes kept. An empty
// segment, "C:", a segment with a backslash, or ".." falls back to "download".
TEST(AppDownload, FileNameFromTheLastPathSegment) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:1/files/report%20final.pdf?x=1", "report%20final.pdf"},
      {"http://127.0.0.1:1/files/", "download"},
      {"http://127.0.0.1:1", "download"},
      {"http://127.0.0.1:1/C:", "download"},
      {"http://127.0.0.1:1/a\\b", "download"},
      {"http://127.0.0.1:1/..", "download"},
      {"blob:http://127.0.0.1:1/uuid", "uuid"},
  };
  for (auto [url, name] : cases) EXPECT_EQ(download_name(url), name) << url;
  shell::DownloadEvent event{shell::DownloadEvent::Kind::started, "http://127.0.0.1:1/x.zip", "/proposed/x.zip"};
  // With no folder the proposed destination stays as it is. With a folder, x.zip is placed in that
  // folder.
  on_app_download(std::nullopt, event);
  EXPECT_EQ(event.destination, "/proposed/x.zip");
  on_app_download(std::filesystem::path("/home/u/Downloads"), event);
  EXPECT_EQ(event.destination, "/home/u/Downloads/x.zip");
}

}  // namespace
}  // namespace engine
