/*
 * Runs the launcher's information, log, window and catalog-mark page commands through the base
 * fixture's call(), which waits for each answer. The Info tests check where the information says
 * the apps and settings live, how a log tail is cut and which window labels count as app windows.
 * The Marks tests follow the seen map in the settings: on the first call catalog_marks records
 * every id it is shown, later calls only read the map, and card_seen adds one id at a time.
 */
#include "config/identity.h"
#include "fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The launcher runs from the fixture's placeholder runtime, a bare shell script, so the expected
// information has empty verdle and python fields and zero runtime files and bytes.
class Info : public testing::LauncherFixture {
 protected:
  // Only the home folder varies: apps sit under home/zindleapps and settings under
  // home/.zindleapps. The catalog and site stay fixed whatever the environment holds.
  std::string expected_info(const fs::path& home) {
    return R"({"version":"0.1.5","verdle":"","verdleFrom":null,"pythonPath":")" +
           (resources_ / "runtime" / "python.exe").string() + R"(","python":"","target":"","runtimeFiles":0,)" +
           R"("runtimeBytes":0,"appsDir":")" + (home / "zindleapps").string() + R"(","configDir":")" +
           (home / ".zindleapps").string() + R"(","catalog":"https://verdle.example/manifests/",)" +
           R"("site":"https://verdle.example"})";
  }
};

TEST_F(Info, LauncherInfoUnderTheHomeOverride) {
  // The site variable does not change the catalog and site the information names.
  environment_ = environment_.with("VERDLE_LAUNCHER_SITE", "http://127.0.0.1:9/");
  ASSERT_TRUE(start());
  EXPECT_EQ(call("launcher_info")->answer(), expected_info(home_));
}

// With the home override and USERPROFILE both removed, the launcher falls back to HOME, so both
// folders move under root_/user.
TEST_F(Info, LauncherInfoUnderTheUsersHome) {
  const fs::path user = root_ / "user";
  environment_ = environment_.without("VERDLE_LAUNCHER_HOME").without("USERPROFILE").with("HOME", user.string());
  ASSERT_TRUE(start());
  EXPECT_EQ(call("launcher_info")->answer(), expected_info(user));
}

// CRLF endings come back as \n, and lines picks from the end. Two of three lines gives the last
// two, ten gives all three, and zero gives the empty string.
TEST_F(Info, VerdleLogThroughThePage) {
  ASSERT_TRUE(start());
  fs::create_directories(home_ / "zindleapps" / "notes");
  std::ofstream(home_ / "zindleapps" / "notes" / "verdle.log", std::ios::binary) << "one\r\ntwo\r\nthree\r\n";
  EXPECT_EQ(call("verdle_log", R"({"id":"notes","lines":2})")->answer(), R"("two\nthree")");
  EXPECT_EQ(call("verdle_log", R"({"id":"notes","lines":10})")->answer(), R"("one\ntwo\nthree")");
  EXPECT_EQ(call("verdle_log", R"({"id":"notes","lines":0})")->answer(), R"("")");

  // Fifty lines numbered 0 to 49 with no lines argument give a tail starting at 10, so the default
  // tail is 40 lines.
  std::string many;
  for (int i = 0; i < 50; ++i) many += std::to_string(i) + "\n";
  std::ofstream(home_ / "zindleapps" / "notes" / "verdle.log", std::ios::binary) << many;
  auto default_tail = call("verdle_log", R"({"id":"notes"})")->answer();
  ASSERT_TRUE(default_tail);
  EXPECT_TRUE(default_tail->starts_with(R"("10\n11\n)")) << *default_tail;
  EXPECT_TRUE(default_tail->ends_with(R"(\n49")")) << *default_tail;

  // A path step and control characters are refused before any file is read. The refusal is a plain
  // JSON string, so the backslash that the message shows is doubled once more.
  for (const auto& [id, shown] : {std::pair{"../notes", "../notes"}, std::pair{"notes\\u0000x", "notes\\\\u0000x"},
                                  std::pair{"notes\\n", "notes\\\\u000a"}}) {
    EXPECT_EQ(call("verdle_log", (std::string(R"({"id":")") + id + "\"}").c_str())->error(),
              std::string("\"") + shown + " is not an app id.\"")
        << id;
  }
  // An id that passes but has no folder names the exact path it looked at.
  EXPECT_EQ(call("verdle_log", R"({"id":"gone"})")->error(),
            "\"There is no log at " + (home_ / "zindleapps" / "gone" / "verdle.log").string() +
                " yet. The app has not been started on this computer.\"");
}

// Only a regular file counts as a log: a directory at launcher.log gives the same refusal as
// nothing. A real file is handed to the shell by its canonical path, and the page gets null.
TEST_F(Info, OpenLogShowsTheFileOnceThereIsOne) {
  ASSERT_TRUE(start());
  const std::string none = R"("The launcher has not had to write anything down yet, so there is no log.")";
  EXPECT_EQ(call("open_log")->error(), none);
  fs::create_directories(home_ / ".zindleapps" / "launcher.log");
  EXPECT_EQ(call("open_log")->error(), none);
  fs::remove(home_ / ".zindleapps" / "launcher.log");
  write_home_file("launcher.log", "update check failed\n");
  const auto before = shell_->opened().size();
  EXPECT_EQ(call("open_log")->answer(), "null");
  ASSERT_EQ(shell_->opened().size(), before + 1);
  EXPECT_EQ(shell_->opened().back(), fs::canonical(home_ / ".zindleapps" / "launcher.log").string());
}

// Only labels of the form app:<id> with a non-empty id count. app:, apps:c and xapp:d are left
// out, and the ids come back sorted even though b was opened first.
TEST_F(Info, OpenAppWindowsListsAppIdsOnce) {
  ASSERT_TRUE(start());
  EXPECT_EQ(call("open_app_windows")->answer(), "[]");
  for (const char* label : {"about", "app:b", "app:", "app:a", "apps:c", "xapp:d"}) {
    shell::WindowSpec want;
    want.label = label;
    want.url = "index.html";
    ASSERT_TRUE(shell_->create_window(want));
  }
  EXPECT_EQ(call("open_app_windows")->answer(), R"(["a","b"])");
}

class Marks : public testing::LauncherFixture {};

// With no seen map yet, every row is marked not fresh and its id is saved. update is the row's
// version when an installed version is given. For the repeated b, the later row wins, giving
// update 2.1, saved 2.1. A row with no version, such as c, is saved as "" with update null.
TEST_F(Marks, FirstRunMarksEveryCardSeenOnce) {
  ASSERT_TRUE(start());
  auto first = call("catalog_marks",
                    R"({"rows":[{"id":"b","version":" 2.0 "},{"id":"a","version":"1.0","installed":"0.9"},)"
                    R"({"id":"c"},{"id":"b","version":"2.1","installed":"2.0"}]})");
  EXPECT_EQ(first->answer(),
            R"({"a":{"update":"1.0","fresh":false},"b":{"update":"2.1","fresh":false},"c":{"update":null,"fresh":false}})");
  auto saved = core::read_settings(home_ / ".zindleapps");
  ASSERT_TRUE(saved.seen);
  EXPECT_EQ(*saved.seen, (std::map<std::string, std::string>{{"a", "1.0"}, {"b", "2.1"}, {"c", ""}}));

  // Now the map exists. a is known and has no installed version, so update is null. d is not in
  // the map, so it is fresh, yet it is not added.
  auto next = call("catalog_marks", R"({"rows":[{"id":"a","version":"9"},{"id":"d","version":"1"}]})");
  EXPECT_EQ(next->answer(), R"({"a":{"update":null,"fresh":false},"d":{"update":null,"fresh":true}})");
  // Marking never adds to the map.
  EXPECT_EQ(core::read_settings(home_ / ".zindleapps").seen, saved.seen);
}

// An empty saved map still ends the first run, so the next unknown id x is fresh.
TEST_F(Marks, FirstRunWithNoCardsSavesAnEmptyMap) {
  ASSERT_TRUE(start());
  EXPECT_EQ(call("catalog_marks", R"({"rows":[]})")->answer(), "{}");
  EXPECT_EQ(core::read_settings(home_ / ".zindleapps").seen, (std::map<std::string, std::string>{}));
  EXPECT_EQ(call("catalog_marks", R"({"rows":[{"id":"x"}]})")->answer(), R"({"x":{"update":null,"fresh":true}})");
}

// A directory at launcher.json makes the save fail. The page still gets its marks and no error,
// and seen stays null. The next call is then treated as a first run again: b is not fresh and is
// saved, and a, never saved, is gone.
TEST_F(Marks, AFailedFirstRunSaveIsSilentAndComesAgain) {
  ASSERT_TRUE(start());
  fs::create_directories(home_ / ".zindleapps" / "launcher.json" / "blocker");
  const char* rows = R"({"rows":[{"id":"a"}]})";
  EXPECT_EQ(call("catalog_marks", rows)->answer(), R"({"a":{"update":null,"fresh":false}})");
  EXPECT_EQ(call("settings_read")->answer()->find(R"("seen":null)") != std::string::npos, true);
  fs::remove_all(home_ / ".zindleapps" / "launcher.json");
  EXPECT_EQ(call("catalog_marks", R"({"rows":[{"id":"b"}]})")->answer(), R"({"b":{"update":null,"fresh":false}})");
  EXPECT_EQ(core::read_settings(home_ / ".zindleapps").seen, (std::map<std::string, std::string>{{"b", ""}}));
}

// card_seen trims the version before saving it. The id it adds turns fresh off for that card in
// later catalog_marks calls.
TEST_F(Marks, CardSeenAddsOneIdAndKeepsTheFirstVersion) {
  ASSERT_TRUE(start());
  EXPECT_EQ(call("card_seen", R"({"id":"a","version":"  1.0 "})")->answer(), "null");
  EXPECT_EQ(core::read_settings(home_ / ".zindleapps").seen, (std::map<std::string, std::string>{{"a", "1.0"}}));
  EXPECT_EQ(call("catalog_marks", R"({"rows":[{"id":"a"},{"id":"b"}]})")->answer(),
            R"({"a":{"update":null,"fresh":false},"b":{"update":null,"fresh":true}})");

  // Seen before: nothing is written, even with another version.
  fs::remove(home_ / ".zindleapps" / "launcher.json");
  // The file was deleted, so any write would bring it back. An id already in the map writes
  // nothing, whatever version comes with it.
  EXPECT_EQ(call("card_seen", R"({"id":"a","version":"2.0"})")->answer(), "null");
  EXPECT_EQ(home_file("launcher.json"), "<missing>");

  // A null or missing version is saved as "". The rewritten file still holds a, though the file
  // was deleted, so the launcher saves the settings it holds rather than adding to the disk copy.
  EXPECT_EQ(call("card_seen", R"({"id":"b","version":null})")->answer(), "null");
  EXPECT_EQ(call("card_seen", R"({"id":"c"})")->answer(), "null");
  EXPECT_EQ(core::read_settings(home_ / ".zindleapps").seen,
            (std::map<std::string, std::string>{{"a", "1.0"}, {"b", ""}, {"c", ""}}));
}

// Unlike catalog_marks, card_seen reports a failed save to the page, and the seen map stays null.
TEST_F(Marks, CardSeenAnswersAFailedSave) {
  ASSERT_TRUE(start());
  fs::create_directories(home_ / ".zindleapps" / "launcher.json" / "blocker");
  auto r = call("card_seen", R"({"id":"a"})");
  ASSERT_TRUE(r->error());
  EXPECT_TRUE(r->error()->starts_with("\"The settings could not be saved: ")) << *r->error();
  EXPECT_NE(call("settings_read")->answer()->find(R"("seen":null)"), std::string::npos);
}

// Type and shape refusals come before any save, so launcher.json is never created. Row numbers in
// the messages count from 0.
TEST_F(Marks, ArgumentRefusalsSaveNothing) {
  ASSERT_TRUE(start());
  struct Case {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"catalog_marks", "{}", "invalid args `rows` for command `catalog_marks`: command catalog_marks missing required key rows"},
      {"catalog_marks", R"({"rows":null})", "invalid args `rows` for command `catalog_marks`: expected an array"},
      {"catalog_marks", R"({"rows":[{"id":"a"},{"id":"b","installed":1.5}]})",
       "invalid args `rows` for command `catalog_marks`: row 1 member installed expected a string or null"},
      {"catalog_marks", R"({"rows":[{"version":"1"}]})", "invalid args `rows` for command `catalog_marks`: row 0 has no member id"},
      {"card_seen", R"({"id":"a","version":3})", "invalid args `version` for command `card_seen`: expected a string"},
      {"card_seen", R"({"id":["a"]})", "invalid args `id` for command `card_seen`: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cmd) + " " + c.args);
    auto r = call(c.cmd, c.args);
    ASSERT_TRUE(r->error());
    EXPECT_TRUE(r->error()->starts_with("\"" + std::string(c.error))) << *r->error();
  }
  EXPECT_EQ(home_file("launcher.json"), "<missing>");
}

}  // namespace
}  // namespace app
