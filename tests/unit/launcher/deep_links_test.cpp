/*
 * Checks the handling of install deep links from three sources: a single link, a JSON list of
 * URLs, and the arguments of a second launch. World builds a launcher with a main window on the
 * recording TestShell, so each test can read three things: the pending id kept in the launcher,
 * the deep-link:install events emitted, and the calls made on the main window. A valid link sets
 * the pending id, emits the id and brings the window forward. An invalid link leaves all three
 * untouched.
 */
#include "launcher/deep_links.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/test_shell.h"

namespace launcher {
namespace {

// A Launcher with a main window, on the recording shell.
struct World {
  shell::TestShell shell{"/nonexistent"};
  core::Launcher launcher;
  base::tasks::Runtime runtime{1};
  core::App app{.shell = shell, .launcher = launcher, .runtime = runtime};
  std::shared_ptr<shell::TestWindow> main;

  // The main window is created first so that handle_deep_link has a window to show; home is the
  // runtime's home, which the second-instance log uses.
  explicit World(std::optional<std::filesystem::path> home = std::nullopt)
      : launcher{core::RuntimeInfo{{}, {}, std::move(home)}, core::Settings{}, core::Frames{}} {
    shell::WindowSpec want;
    want.label = "main";
    (void)shell.create_window(want);
    main = shell.test_window("main");
  }
  // Payloads are JSON text, so an id arrives quoted, as "abc".
  std::vector<std::string> installs() const {
    std::vector<std::string> out;
    for (const auto& e : shell.emitted()) {
      if (e.event == "deep-link:install") out.push_back(e.payload);
    }
    return out;
  }
  // Counts only show calls, since each link also unminimizes and focuses the window.
  long shows() const { return std::ranges::count(main->calls(), std::string("show")); }
};

TEST(DeepLink, EveryRuleOfTheLink) {
  struct Case {
    std::string link;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"zindleverdle://install/abc", "abc"},
      {"zindleverdle://install/hello-notes2", "hello-notes2"},
      {"zindleverdle://installabc", "abc"},  // the separators are optional
      {"zindleverdle://install///abc", "abc"},
      {"zindleverdle://install/abc?x=1", "abc"},
      {"zindleverdle://install/abc#top", "abc"},
      {"zindleverdle://install/abc/more", "abc"},
      {"zindleverdle://install/ abc \t", "abc"},
      {"zindleverdle://install/ abc ?x", "abc"},
      {"zindleverdle://install/\xE3\x80\x80" "abc", "abc"},  // Unicode white space too
      {"zindleverdle://install/a b", std::nullopt},
      {"zindleverdle://install/Abc", std::nullopt},
      {"zindleverdle://install/a_b", std::nullopt},
      {"zindleverdle://install/a.b", std::nullopt},
      {"zindleverdle://install/\xC3\xA9", std::nullopt},
      {"zindleverdle://install/\xFF", std::nullopt},
      {"zindleverdle://install", std::nullopt},
      {"zindleverdle://install/", std::nullopt},
      {"zindleverdle://install/   ", std::nullopt},
      {"zindleverdle://install/?abc", std::nullopt},
      {"zindleverdle://install/#abc", std::nullopt},
      {"zindleverdle://open/abc", std::nullopt},
      {"zindleverdle://Install/abc", std::nullopt},
      {"ZINDLEVERDLE://install/abc", std::nullopt},
      {"zindleverdle:/install/abc", std::nullopt},
      {" zindleverdle://install/abc", std::nullopt},
      {"https://install/abc", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh World for each case keeps one case's pending id and events out of the next.
    World w;
    handle_deep_link(w.app, c.link);
    if (c.id) {
      EXPECT_EQ(w.launcher.deep_link.copy(), c.id) << c.link;
      EXPECT_EQ(w.installs(), std::vector<std::string>{"\"" + *c.id + "\""}) << c.link;
      // The window is shown, unminimized and focused, in that order.
      EXPECT_EQ(w.main->calls(), (std::vector<std::string>{"show", "unminimize", "focus"})) << c.link;
    } else {
      EXPECT_EQ(w.launcher.deep_link.copy(), std::nullopt) << c.link;
      EXPECT_TRUE(w.shell.emitted().empty()) << c.link;
      EXPECT_TRUE(w.main->calls().empty()) << c.link;
    }
  }
}

// With no window to show, the id is still kept for a later take_deep_link.
TEST(DeepLink, WithoutAMainWindowTheIdStaysPending) {
  shell::TestShell shell{"/nonexistent"};
  core::Launcher launcher{core::RuntimeInfo{}, core::Settings{}, core::Frames{}};
  base::tasks::Runtime runtime{1};
  core::App app{.shell = shell, .launcher = launcher, .runtime = runtime};
  handle_deep_link(app, "zindleverdle://install/abc");
  EXPECT_EQ(launcher.deep_link.copy(), "abc");
}

// take_deep_link gives null when nothing is pending; otherwise it gives the latest id and empties
// the slot. An invalid link neither replaces the pending id nor emits anything.
TEST(DeepLink, ANewerLinkReplacesTheOlderAndTakingEmptiesIt) {
  World w;
  EXPECT_EQ(take_deep_link(w.app), nullptr);
  handle_deep_link(w.app, "zindleverdle://install/first");
  handle_deep_link(w.app, "zindleverdle://install/second");
  handle_deep_link(w.app, "zindleverdle://install/Bad");  // dropped: the pending one stays
  EXPECT_EQ(take_deep_link(w.app), "second");
  EXPECT_EQ(take_deep_link(w.app), nullptr);
  EXPECT_EQ(w.installs(), (std::vector<std::string>{"\"first\"", "\"second\""}));
}

TEST(DeepLinkUrls, AWellFormedListIsHandledInOrder) {
  World w;
  on_deep_link_urls(w.app, R"(["zindleverdle://install/one","ZINDLEVERDLE://install/two"])");
  // The URL parser writes the scheme back in lower case, so the second one counts.
  EXPECT_EQ(w.installs(), (std::vector<std::string>{"\"one\"", "\"two\""}));
  EXPECT_EQ(w.launcher.deep_link.copy(), "two");
}

// Any malformed part drops the whole payload, even after a valid first URL: text that is not JSON,
// a value that is not an array, a non-string element, a string that is not an absolute URL, or
// text after the array.
TEST(DeepLinkUrls, AMalformedPayloadIsDroppedWhole) {
  const char* payloads[] = {
      "",
      "not json",
      R"("zindleverdle://install/abc")",
      R"({"url":"zindleverdle://install/abc"})",
      R"(["zindleverdle://install/abc", 1])",
      R"(["zindleverdle://install/abc", null])",
      R"(["zindleverdle://install/abc", "not a url"])",
      R"(["zindleverdle://install/abc", "/relative"])",
      R"(["zindleverdle://install/abc"] x)",
  };
  for (const char* payload : payloads) {
    World w;
    on_deep_link_urls(w.app, payload);
    EXPECT_EQ(w.launcher.deep_link.copy(), std::nullopt) << payload;
    EXPECT_TRUE(w.shell.emitted().empty()) << payload;
    EXPECT_TRUE(w.main->calls().empty()) << payload;
  }
}

// args[0] is skipped. The rest are handled in order as links only when they start with the
// lowercase scheme, and the main window is shown once more at the end, so shows equals the number
// of links plus one.
TEST(SecondInstance, LinksInOrderThenTheMainWindowOnce) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> installs;
    std::optional<std::string> pending;
  };
  const Case cases[] = {
      {{"launcher"}, {}, std::nullopt},
      {{}, {}, std::nullopt},
      {{"launcher", "--verbose", "zindleverdle://install/abc"}, {"\"abc\""}, "abc"},
      {{"launcher", "zindleverdle://install/a", "zindleverdle://install/b"}, {"\"a\"", "\"b\""}, "b"},
      // The program itself is never a link; the prefix test is case-sensitive.
      {{"zindleverdle://install/a", "ZINDLEVERDLE://install/b"}, {}, std::nullopt},
      {{"launcher", "zindleverdle://open/a"}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    World w;
    on_second_instance(w.app, c.args, "/home/someone");
    EXPECT_EQ(w.installs(), c.installs);
    EXPECT_EQ(w.launcher.deep_link.copy(), c.pending);
    EXPECT_EQ(w.shows(), static_cast<long>(c.installs.size()) + 1);
  }
}

// The last argument counts the arguments lost on the way. Zero writes nothing; any other count
// appends a line to .zindleapps/launcher.log under home, worded for one or many. The three calls
// show the window 2, 2 and 1 times.
TEST(SecondInstance, ArgumentsThatDidNotFitTheHandOverAreLogged) {
  std::string pattern = (std::filesystem::temp_directory_path() / "verdle-second-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, giving a fresh home for the log.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path home = pattern;
  const auto log = home / ".zindleapps" / "launcher.log";
  auto read_log = [&] {
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  {
    World w(home);
    on_second_instance(w.app, {"launcher", "zindleverdle://install/abc"}, "/", 0);
    EXPECT_FALSE(std::filesystem::exists(log));

    on_second_instance(w.app, {"launcher", "zindleverdle://install/abc"}, "/", 1);
    on_second_instance(w.app, {""}, "/", 3);
    EXPECT_EQ(w.installs(), (std::vector<std::string>{"\"abc\"", "\"abc\""}));
    EXPECT_EQ(w.shows(), 2 + 3);
    EXPECT_EQ(read_log(),
              "second launch: 1 argument did not fit the hand-over and was dropped\n"
              "second launch: 3 arguments did not fit the hand-over and were dropped\n");
  }
  // The World is destroyed at the end of the block before its home is removed, and errors from the
  // removal are ignored.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
}  // namespace launcher
