/*
 * Tests the settings commands through the dispatcher against a fresh home folder. They cover
 * reading the defaults, writing only the members the page may change, refusing bad arguments,
 * surviving a failed save or a failed start-at-login call, and keeping changes from concurrent
 * writers. Each start() applies the autostart setting once, so the first autostart_calls entry
 * always comes from setup.
 */
#include "launcher/settings_commands.h"

#include <thread>

#include "fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class SettingsCommands : public testing::LauncherFixture {};

// What settings_read answers when there is no launcher.json: every switch off and every value
// null.
constexpr const char* defaults =
    R"({"autostart":false,"verdleOnPath":false,"manualBase":null,"openInBrowser":false,"seen":null,"dismissedUpdate":null})";

TEST_F(SettingsCommands, ReadAfterStartWithNoFile) {
  ASSERT_TRUE(start());
  EXPECT_EQ(call("settings_read")->answer(), defaults);
  // With no file, setup applies autostart false, which gives one disable call.
  EXPECT_EQ(shell_->autostart_calls(), std::vector<std::string>{"disable"});
}

TEST_F(SettingsCommands, WriteTakesThePageMembersAndKeepsTheLaunchersOwn) {
  write_home_file("launcher.json",
                  R"({"autostart":true,"openInBrowser":true,"seen":{"demo":"1.0"},"dismissedUpdate":"0.2.0"})");
  ASSERT_TRUE(start());
  EXPECT_EQ(shell_->autostart_calls(), std::vector<std::string>{"enable"});

  // `seen`, `dismissedUpdate` and the unknown `extra` are ignored, and the saved values stay. The
  // omitted autostart and openInBrowser fall back to false.
  auto reset = call("settings_write", R"({"next":{"seen":{},"dismissedUpdate":"9.9.9","extra":1}})");
  const std::string expected =
      R"({"autostart":false,"verdleOnPath":false,"manualBase":null,"openInBrowser":false,"seen":{"demo":"1.0"},"dismissedUpdate":"0.2.0"})";
  EXPECT_EQ(reset->answer(), expected);
  EXPECT_EQ(call("settings_read")->answer(), expected);
  EXPECT_NE(home_file("launcher.json").find("\"demo\": \"1.0\""), std::string::npos);
  // Autostart went from true to false, so a disable follows setup's enable.
  EXPECT_EQ(shell_->autostart_calls(), (std::vector<std::string>{"enable", "disable"}));

  auto spaced = call("settings_write", R"({"next":{"autostart":true,"manualBase":"  http://zindle.local/v1  "}})");
  // manualBase is stored with its spaces kept.
  EXPECT_NE(spaced->answer()->find(R"("manualBase":"  http://zindle.local/v1  ")"), std::string::npos);
  EXPECT_EQ(shell_->autostart_calls().back(), "enable");
}

TEST_F(SettingsCommands, RefusalsChangeNothing) {
  ASSERT_TRUE(start());
  // A wrong-typed member, a null autostart, a `next` that is no object, and a missing `next` are
  // all refused.
  for (const char* args : {R"({"next":{"seen":5}})", R"({"next":{"autostart":null}})", R"({"next":"x"})", "{}"}) {
    SCOPED_TRACE(args);
    auto r = call("settings_write", args);
    ASSERT_TRUE(r->error());
    EXPECT_TRUE(r->error()->starts_with("\"invalid args `next` for command `settings_write`")) << *r->error();
  }
  EXPECT_EQ(home_file("launcher.json"), "<missing>");
  EXPECT_EQ(shell_->autostart_calls().size(), 1u);  // the one from setup
}

TEST_F(SettingsCommands, FailedSaveLeavesMemoryAndStartAtLoginAlone) {
  ASSERT_TRUE(start());
  // A directory at the launcher.json path makes the save fail.
  fs::create_directories(home_ / ".zindleapps" / "launcher.json" / "blocker");
  auto r = call("settings_write", R"({"next":{"autostart":true}})");
  ASSERT_TRUE(r->error());
  EXPECT_TRUE(r->error()->starts_with("\"The settings could not be saved: ")) << *r->error();
  // Memory keeps the defaults and no autostart call follows.
  EXPECT_EQ(call("settings_read")->answer(), defaults);
  EXPECT_EQ(shell_->autostart_calls().size(), 1u);
}

TEST_F(SettingsCommands, StartAtLoginFailureIsIgnored) {
  ASSERT_TRUE(start());
  // The shell's start-at-login call fails, yet the write still answers and saves autostart true.
  shell_->autostart_fails = true;
  auto r = call("settings_write", R"({"next":{"autostart":true}})");
  EXPECT_EQ(r->answer()->substr(0, 17), R"({"autostart":true)");
  EXPECT_NE(home_file("launcher.json").find("\"autostart\": true"), std::string::npos);
}

TEST_F(SettingsCommands, InterleavedWritersKeepEachOthersChanges) {
  ASSERT_TRUE(start());
  auto& launcher = *instance_.launcher;
  // Each writer adds 40 distinct keys through change_settings. Two writers end with 80 keys in
  // memory and on disk, which holds only if neither change overwrites the other's.
  auto writer = [&](char prefix) {
    for (int i = 0; i < 40; ++i) {
      auto key = std::string(1, prefix) + std::to_string(i);
      ASSERT_TRUE(core::change_settings(launcher, [&](core::Settings& s) {
        if (!s.seen) s.seen.emplace();
        (*s.seen)[key] = "1";
      }));
    }
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  EXPECT_EQ(launcher.settings.copy().seen->size(), 80u);
  EXPECT_EQ(core::read_settings(home_ / ".zindleapps").seen->size(), 80u);
}

}  // namespace
}  // namespace app
