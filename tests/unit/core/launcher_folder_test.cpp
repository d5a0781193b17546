/*
 * Checks how the launcher's settings folder is made and tidied, and how its files read when they
 * are planted as something else. save_settings must create the folder owner-only whatever the
 * umask. tidy_launcher_folder deletes only stale temporaries of the launcher's own files and
 * narrows the folder to 0700. It leaves a symlinked folder, and a folder owned by another user, at
 * their modes. Each read function falls back to defaults when its file is planted as any
 * planted::Kind.
 */
#include "core/launcher_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "core/runtime_info.h"
#include "core/settings.h"
#include "unit/base/planted_files.h"

namespace core {
namespace {

namespace fs = std::filesystem;

// lstat reports the link itself rather than its target. The 07777 mask drops the file-type bits,
// so results compare directly with octal modes.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each test gets a fresh home from mkdtemp, and TearDown removes all of it. dir_ is only a path:
// tests that need the folder create it themselves.
class LauncherFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/verdle-folder-XXXXXX";
    home_ = ::mkdtemp(pattern);
    dir_ = home_ / ".zindleapps";
  }
  void TearDown() override { fs::remove_all(home_); }

  // Sorted so the comparison does not depend on the order in which the directory is listed.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path home_, dir_;
};

TEST_F(LauncherFolder, IsMadeOwnerOnlyBySavingSettings) {
  // With umask 022 a plain mkdir would give 0755, so getting 0700 shows save_settings sets the
  // mode itself. The umask is restored before any assertion can return early.
  const mode_t saved = ::umask(022);
  auto made = save_settings(home_ / "new" / ".zindleapps", Settings{});
  ::umask(saved);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(mode_of(home_ / "new" / ".zindleapps"), 0700u);
}

// Stale temporaries are written as ".<name>.tmp-<six characters>", named after the launcher's own
// four files. ".device.json.tmp-abcdef" names another file, and ".settings.json.x8a1.tmp" has
// another shape, so both must survive.
TEST_F(LauncherFolder, TidyingRemovesOurTemporariesOnlyAndClosesTheFolder) {
  fs::create_directories(dir_);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  for (std::string name : {"launcher.json", "windows.json", "verdle-token", "settings.json", "launcher.log"}) {
    std::ofstream(dir_ / name) << "kept";
  }
  for (std::string stale : {".launcher.json.tmp-a1B2c3", ".windows.json.tmp-zzzzzz", ".verdle-token.tmp-000000",
                            ".settings.json.tmp-Qx9k2P"}) {
    std::ofstream(dir_ / stale) << "{";
  }
  std::ofstream(dir_ / ".device.json.tmp-abcdef") << "the engine's";
  std::ofstream(dir_ / ".settings.json.x8a1.tmp") << "the engine's";

  tidy_launcher_folder(dir_);
  EXPECT_EQ(names(), (std::vector<std::string>{".device.json.tmp-abcdef", ".settings.json.x8a1.tmp",
                                               "launcher.json", "launcher.log", "settings.json", "verdle-token",
                                               "windows.json"}));
  // The folder started at 0755, so 0700 shows tidying also narrowed it.
  EXPECT_EQ(mode_of(dir_), 0700u);
}

// The first half checks that a symlinked folder is not followed: the target keeps 0755. The second
// half needs root to chown the folder to uid 65534, so it is skipped otherwise while the first
// half still counts.
TEST_F(LauncherFolder, TidyingLeavesALinkAndAFolderOfAnotherUserOpen) {
  fs::create_directories(home_ / "real");
  ASSERT_EQ(::chmod((home_ / "real").c_str(), 0755), 0);
  fs::create_directory_symlink(home_ / "real", dir_);
  tidy_launcher_folder(dir_);
  EXPECT_EQ(mode_of(home_ / "real"), 0755u);

  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::remove(dir_);
  fs::create_directory(dir_);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  tidy_launcher_folder(dir_);
  EXPECT_EQ(mode_of(dir_), 0755u);
}

// Each of these files, planted as something that is not a file of ours, reads as missing.
class PlantedCoreFile : public ::testing::TestWithParam<planted::Kind> {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  // mkdtemp edits the temporary string in place, and the path is built from its result within the
  // same full expression.
  fs::path dir_ = ::mkdtemp(std::string("/tmp/verdle-planted-XXXXXX").data());
};

// Each planted content would change the result if it were honoured (autostart on, one frame, a
// version), so getting defaults shows the file was ignored.
TEST_P(PlantedCoreFile, GivesTheDefaults) {
  planted::plant(dir_ / "launcher.json", GetParam(), R"({"autostart": true})");
  planted::plant(dir_ / "windows.json", GetParam(), R"({"frames": {"a": {"width": 1, "height": 1, "x": 0, "y": 0}}})");
  planted::plant(dir_ / "runtime.json", GetParam(), R"({"verdle": "9.9.9"})");
  // A failed ASSERT inside planted::plant returns only from that helper, so the test checks for it
  // here before using the files.
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(planted::in_child([&] { return !read_settings(dir_).autostart; })) << "launcher.json";
  EXPECT_TRUE(planted::in_child([&] { return read_frames(dir_).empty(); })) << "windows.json";
  EXPECT_TRUE(planted::in_child([&] { return read_stamp(dir_) == Stamp{}; })) << "runtime.json";
}

// The name generator gives each instance its kind's name in the test listing.
INSTANTIATE_TEST_SUITE_P(Kinds, PlantedCoreFile, ::testing::ValuesIn(planted::all_kinds),
                         [](const auto& kind) { return planted::name(kind.param); });

}  // namespace
}  // namespace core
