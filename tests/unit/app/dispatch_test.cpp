#include "app/dispatch.h"

#include <set>

#include "fixture.h"

namespace app {
namespace {

using testing::LauncherFixture;
namespace fs = std::filesystem;

TEST(CommandTable, HoldsTheFortyFourNamesOnce) {
  std::set<std::string_view> names;
  int inline_count = 0;
  for (const auto& c : command_table()) {
    names.insert(c.name);
    if (!c.task) ++inline_count;
  }
  EXPECT_EQ(command_table().size(), 44u);
  EXPECT_EQ(names.size(), 44u);
  EXPECT_EQ(inline_count, 21);
}

TEST(DecodeArgs, RefusesTheFirstBadArgumentInTableOrder) {
  const std::string pre = "invalid args `";
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;  // empty: accepted
  };
  const Case cases[] = {
      {"verdle_log", R"({"id":"x"})", ""},
      {"verdle_log", R"({"id":"x","lines":null})", ""},
      {"verdle_log", R"({"id":"x","lines":18446744073709551615})", ""},
      {"verdle_log", R"({"id":"x","lines":-1})",
       "invalid args `lines` for command `verdle_log`: expected a whole number from 0 to 18446744073709551615, found an integer -1"},
      {"verdle_log", R"({"id":"x","lines":2.5})", "invalid args `lines` for command `verdle_log`: expected a whole number"},
      {"verdle_log", R"({"id":"x","lines":"10"})", "invalid args `lines` for command `verdle_log`: expected a whole number"},
      {"verdle_log", R"({"lines":"10"})",
       "invalid args `id` for command `verdle_log`: command verdle_log missing required key id"},
      {"card_seen", R"({"id":"a","version":null})", ""},
      {"card_seen", R"({"version":5})", "invalid args `id` for command `card_seen`: command card_seen missing required key id"},
      {"card_seen", R"({"id":null})", "invalid args `id` for command `card_seen`: expected a string, found null"},
      {"verdle_start", R"({"id":"a"})", ""},
      {"verdle_start", R"({"id":"a","port":65535,"load":true})", ""},
      {"verdle_start", R"({"id":"a","port":70000})", "invalid args `port` for command `verdle_start`: expected a whole number from 0 to 65535"},
      {"verdle_start", R"({"id":"a","port":80.5})", "invalid args `port` for command `verdle_start`: expected a whole number from 0 to 65535"},
      {"verdle_start", R"({"id":"a","load":"yes"})", "invalid args `load` for command `verdle_start`: expected a boolean"},
      {"verdle_remove", R"({"id":"a"})", "invalid args `purge` for command `verdle_remove`: command verdle_remove missing required key purge"},
      {"verdle_remove", R"({"id":7,"purge":1})", "invalid args `id` for command `verdle_remove`: expected a string, found an integer 7"},
      {"verdle_status", R"([1,2])", ""},
      {"device_probe", R"(["http://x"])", ""},
      {"verdle_install", R"(["a"])", "invalid args `id` for command `verdle_install`: command verdle_install missing required key id"},
      {"verdle_install", R"({"id":"a","extra":1})", ""},
      {"social_counts", R"({"ids":["a",1]})", "invalid args `ids` for command `social_counts`: expected an array of strings"},
      {"settings_write", R"({"next":{}})", ""},
      {"settings_write", R"({})", "invalid args `next` for command `settings_write`: command settings_write missing required key next"},
      {"settings_write", R"({"next":null})", "invalid args `next` for command `settings_write`: expected a settings object, found null"},
      {"settings_write", R"({"next":true})", "invalid args `next` for command `settings_write`: expected a settings object"},
      {"settings_write", R"({"next":{"autostart":null}})", "invalid args `next` for command `settings_write`: member autostart expected a boolean, found null"},
      {"settings_write", R"({"next":{"seen":5}})", "invalid args `next` for command `settings_write`: member seen expected an object"},
      {"settings_write", R"({"next":{"dismissedUpdate":false}})", "invalid args `next` for command `settings_write`: member dismissedUpdate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    const Command* cmd = find_command(c.cmd);
    ASSERT_NE(cmd, nullptr);
    auto decoded = decode_args(*cmd, base::json::parse(c.args)->value);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(decoded) << decoded.error();
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_TRUE(decoded.error().starts_with(c.error)) << decoded.error();
    }
  }
}

TEST(DecodeArgs, BytesPayloadIsRefusedForCommandsWithArguments) {
  auto refused = decode_args(*find_command("verdle_stop"), std::string("\x01\x02"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "invalid args `id` for command `verdle_stop`: command verdle_stop expected a value for key id but the "
            "IPC call used a bytes payload");
  EXPECT_TRUE(decode_args(*find_command("verdle_status"), std::string("\x01")));
}

class Dispatch : public LauncherFixture {};

TEST_F(Dispatch, UnknownNamesAndForeignWindows) {
  ASSERT_TRUE(start());
  for (const char* name : {"Settings_read", "settings_read ", "nope", ""}) {
    EXPECT_EQ(call(name)->error(), "\"Command " + std::string(name) + " not found\"");
  }
  write_home_file("launcher.json", "{}");
  auto refused = call("settings_write", R"({"next":{"autostart":true}})", "app:demo");
  EXPECT_EQ(refused->error(), "\"Only the launcher's own windows may use its commands.\"");
  EXPECT_EQ(call("nope", "{}", "app:demo")->error(), "\"Only the launcher's own windows may use its commands.\"");
  EXPECT_EQ(home_file("launcher.json"), "{}");
  EXPECT_EQ(call("settings_read", "{}", "about")->answer()->substr(0, 18), "{\"autostart\":false");
}

TEST_F(Dispatch, AppWindowsReachNoCommandAtAll) {
  ASSERT_TRUE(start());
  for (const auto& cmd : command_table()) {
    auto reply = std::make_shared<shell::RecordingReply>();
    shell::Call c{"app:demo", "verdle://localhost/index.html", std::string(cmd.name), base::json::Value::object(), reply};
    EXPECT_TRUE(dispatch_command(*instance_.app, c));
    EXPECT_EQ(reply->error(), "\"Only the launcher's own windows may use its commands.\"") << cmd.name;
  }
  EXPECT_FALSE(fs::exists(home_ / ".zindleapps" / "launcher.json"));
}

TEST_F(Dispatch, LauncherWindowShowingAnotherPageIsRefused) {
  ASSERT_TRUE(start());
  for (const char* url : {"https://verdle.example/index.html", "verdle://localhost.evil/x", "verdle://localhost", ""}) {
    SCOPED_TRACE(url);
    auto reply = std::make_shared<shell::RecordingReply>();
    shell::Call c{"main", url, "settings_read", base::json::Value::object(), reply};
    EXPECT_TRUE(dispatch_command(*instance_.app, c));
    EXPECT_EQ(reply->error(), "\"Only the launcher's own windows may use its commands.\"");
  }
}

}  // namespace
}  // namespace app
