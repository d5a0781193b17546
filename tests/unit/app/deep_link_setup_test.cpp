#include "fixture.h"

namespace app {
namespace {

class DeepLinks : public testing::LauncherFixture {
 protected:
  void start_with(std::vector<std::string> args) {
    shell_ = std::make_unique<shell::TestShell>(resources_, std::move(args));
    ASSERT_TRUE(start());
  }
  std::vector<std::string> events(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : shell_->emitted()) {
      if (e.event == name) out.push_back(e.payload);
    }
    return out;
  }
  long main_shows() const {
    return std::ranges::count(shell_->test_window("main")->calls(), std::string("show"));
  }
};

struct ArgsCase {
  std::vector<std::string> args;
  const char* taken;
};

class CommandLine : public DeepLinks, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(CommandLine, LinksStayPendingUntilAPageTakesOne) {
  start_with(GetParam().args);
  EXPECT_EQ(call("take_deep_link")->answer(), GetParam().taken);
  EXPECT_EQ(call("take_deep_link")->answer(), "null");
}

INSTANTIATE_TEST_SUITE_P(
    Args, CommandLine,
    ::testing::Values(ArgsCase{{"launcher"}, "null"},
                      ArgsCase{{"launcher", "zindleverdle://install/abc", "--verbose"}, "\"abc\""},
                      ArgsCase{{"launcher", "--verbose", "zindleverdle://install/abc"}, "\"abc\""},
                      ArgsCase{{"launcher", "zindleverdle://install/a", "zindleverdle://install/b"}, "\"b\""},
                      ArgsCase{{"launcher", "ZINDLEVERDLE://install/abc"}, "null"},
                      ArgsCase{{"launcher", " zindleverdle://install/abc"}, "null"},
                      ArgsCase{{"launcher", "zindleverdle://install/Abc"}, "null"},
                      ArgsCase{{"zindleverdle://install/abc"}, "null"}));  // the program itself

TEST_F(DeepLinks, ASecondLaunchWithOneLinkIsHandledTwice) {
  start_with({"launcher"});
  const long before = main_shows();
  shell_->second_launch({"/usr/bin/launcher", "zindleverdle://install/hello-notes"}, "/home/someone");
  EXPECT_EQ(events("deep-link://new-url"), std::vector<std::string>{R"(["zindleverdle://install/hello-notes"])"});
  EXPECT_EQ(events("deep-link:install"), (std::vector<std::string>{"\"hello-notes\"", "\"hello-notes\""}));
  EXPECT_EQ(main_shows() - before, 3);
  EXPECT_EQ(call("take_deep_link")->answer(), "\"hello-notes\"");
  EXPECT_EQ(call("take_deep_link")->answer(), "null");
}

TEST_F(DeepLinks, TheServiceStaysOutOfAnyOtherSecondLaunch) {
  start_with({"launcher"});
  const long before = main_shows();
  shell_->second_launch({"launcher", "zindleverdle://install/a", "zindleverdle://install/b"});
  EXPECT_TRUE(events("deep-link://new-url").empty());
  EXPECT_EQ(events("deep-link:install"), (std::vector<std::string>{"\"a\"", "\"b\""}));
  EXPECT_EQ(main_shows() - before, 3);
  EXPECT_EQ(call("take_deep_link")->answer(), "\"b\"");

  shell_->second_launch({"launcher"});
  EXPECT_EQ(main_shows() - before, 4);
  EXPECT_EQ(call("take_deep_link")->answer(), "null");

  // The service takes the capitalised scheme as a URL; the launcher's own prefix test does not.
  shell_->second_launch({"launcher", "ZINDLEVERDLE://install/c"});
  EXPECT_EQ(events("deep-link://new-url").size(), 1u);
  EXPECT_EQ(call("take_deep_link")->answer(), "\"c\"");
  EXPECT_EQ(events("deep-link:install").size(), 3u);
}

TEST_F(DeepLinks, ASecondLaunchShortOfArgumentsStillComesForwardAndSaysSo) {
  start_with({"launcher"});
  const long before = main_shows();
  // The launch had more than one argument after the program: the service keeps out.
  shell_->second_launch({"launcher", "zindleverdle://install/abc"}, "/", 2);
  EXPECT_TRUE(events("deep-link://new-url").empty());
  EXPECT_EQ(events("deep-link:install"), std::vector<std::string>{"\"abc\""});
  EXPECT_EQ(main_shows() - before, 2);
  EXPECT_EQ(home_file("launcher.log"), "second launch: 2 arguments did not fit the hand-over and were dropped\n");
}

TEST_F(DeepLinks, ASecondLaunchWhoseOnlyArgumentWasDroppedBringsNoLink) {
  start_with({"launcher"});
  const long before = main_shows();
  struct Case {
    std::vector<std::string> args;
    std::size_t dropped;
  };
  for (const auto& c : {Case{{"launcher"}, 1}, Case{{}, 2}}) {
    shell_->second_launch(c.args, "/", c.dropped);
  }
  EXPECT_TRUE(events("deep-link://new-url").empty());
  EXPECT_TRUE(events("deep-link:install").empty());
  EXPECT_EQ(main_shows() - before, 2);
  EXPECT_EQ(call("take_deep_link")->answer(), "null");
}

}  // namespace
}  // namespace app
