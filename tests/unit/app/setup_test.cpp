/*
 * Tests the launcher's setup. A missing carried python stops it before any window, autostart call
 * or home folder. runtime.json is read, the main window opens with fixed geometry, stray
 * temporaries in the home folder are removed, and the folder is narrowed to its owner. The main
 * window hides on close, and a window failure becomes setup's error.
 */
#include "app/setup.h"

#include "fixture.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class Setup : public testing::LauncherFixture {};

TEST_F(Setup, MissingPythonNamesTheRuntimeFolderAndMakesNothing) {
  fs::remove(resources_ / "runtime" / "python.exe");
  auto r = start();
  ASSERT_FALSE(r);
  // The error names the runtime folder, not the file.
  EXPECT_EQ(r.error(), "The Python this app carries is missing from " + (resources_ / "runtime").string() +
                           ". The download is damaged; install the launcher again.");
  EXPECT_TRUE(shell_->window_labels().empty());
  EXPECT_TRUE(shell_->autostart_calls().empty());
  // Not even the home folder is created.
  EXPECT_FALSE(fs::exists(home_ / ".zindleapps"));
}

TEST_F(Setup, ReadsTheFilesAndOpensTheMainWindow) {
  std::ofstream(resources_ / "runtime" / "runtime.json") << R"({"verdle":"0.4.2","files":3})";
  write_home_file("windows.json", R"({"frames":{"main":{"width":10,"height":10,"x":0,"y":0}}})");
  ASSERT_TRUE(start());
  const auto& rt = instance_.launcher->runtime;
  EXPECT_EQ(rt.python, resources_ / "runtime" / "python.exe");
  EXPECT_EQ(rt.stamp.verdle, "0.4.2");
  EXPECT_EQ(rt.stamp.files, 3u);
  EXPECT_EQ(rt.home_override, home_);

  auto main = shell_->test_window("main");
  ASSERT_NE(main, nullptr);
  const auto& want = main->want();
  EXPECT_EQ(want.url, "index.html");
  EXPECT_EQ(want.title, "Zindle App Verdle");
  // 1100 by 720 with a 720 by 560 minimum, centred, whatever the saved 10 by 10 "main" frame says.
  EXPECT_EQ(want.size.width, 1100);
  EXPECT_EQ(want.size.height, 720);
  ASSERT_TRUE(want.min_size);
  EXPECT_EQ(want.min_size->width, 720);
  EXPECT_EQ(want.min_size->height, 560);
  EXPECT_TRUE(want.center);
  EXPECT_FALSE(want.position);  // a saved "main" frame is never used
}

TEST_F(Setup, StartRemovesTheTemporariesAKilledLauncherLeftAndClosesItsFolder) {
  write_home_file("launcher.json", R"({"openInBrowser": true})");
  // Half-written temporaries of the form .<name>.tmp-<suffix>; both go while launcher.json itself
  // is still read.
  write_home_file(".launcher.json.tmp-Ab12Cd", R"({"openInBr)");
  write_home_file(".verdle-token.tmp-x0x0x0", "verdle_");
  // The folder is opened to group and others first, so the check sees start narrow it to owner
  // only.
  fs::permissions(home_ / ".zindleapps", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
  ASSERT_TRUE(start());
  EXPECT_TRUE(instance_.launcher->settings.copy().open_in_browser);
  EXPECT_FALSE(fs::exists(home_ / ".zindleapps" / ".launcher.json.tmp-Ab12Cd"));
  EXPECT_FALSE(fs::exists(home_ / ".zindleapps" / ".verdle-token.tmp-x0x0x0"));
  EXPECT_EQ(fs::status(home_ / ".zindleapps").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Setup, ClosingTheMainWindowHidesIt) {
  ASSERT_TRUE(start());
  auto main = shell_->test_window("main");
  // fire answers true for the handled close request and false for a resize. The window is hidden
  // but still exists.
  EXPECT_TRUE(main->fire(shell::WindowEventKind::close_requested));
  EXPECT_FALSE(main->visible());
  EXPECT_NE(shell_->test_window("main"), nullptr);
  EXPECT_FALSE(main->fire(shell::WindowEventKind::resized));
}

TEST_F(Setup, WindowFailureFailsSetup) {
  // Window creation fails with this text.
  shell_->window_failure = "no display";
  auto r = start();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no display");
}

}  // namespace
}  // namespace app
