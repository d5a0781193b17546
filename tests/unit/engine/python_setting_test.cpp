/*
 * Tests write_python_setting, which stores runtime_.python under "python" in
 * .zindleapps/settings.json in the home folder. It creates the file if needed, rewrites it as
 * sorted JSON with two-space indents, and writes nothing when the file already holds that value.
 * Anything that is not one JSON object is replaced; an entry that cannot be read as a file is left
 * alone with no temporary file left behind. The home folder is home_override, otherwise
 * USERPROFILE ahead of HOME, otherwise the current folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/runner.h"
#include "fake_engine.h"
#include "unit/base/planted_files.h"

namespace {

using namespace engine_test;

// A rewrite through a new file changes the inode, and a write in place changes mtime. If both
// match, nothing was written.
struct Identity {
  ino_t inode;
  timespec mtime;
};

Identity identity(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return {st.st_ino, st.st_mtim};
}

void expect_untouched(const Identity& before, const fs::path& p) {
  const Identity after = identity(p);
  EXPECT_EQ(after.inode, before.inode);
  EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
  EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
}

class PythonSetting : public FakeEngine {
 protected:
  // The path goes in unescaped, which relies on the test folder's path needing no JSON escapes.
  std::string only_python() const { return "{\n  \"python\": \"" + runtime_.python.string() + "\"\n}\n"; }
};

TEST_F(PythonSetting, CreatesTheFileAndItsFolders) {
  engine::write_python_setting(runtime_);
  EXPECT_EQ(get(settings_file()), only_python());
}

TEST_F(PythonSetting, RewritesSortedAndShortestThenLeavesItAlone) {
  // Keys come back sorted and 1.50 is rewritten as 1.5. The second call finds the value already
  // right and leaves the file as it is.
  put(settings_file(), "{\"zeta\": 1.50, \"python\": \"C:\\\\Other\\\\python.exe\", \"alpha\": true}");
  engine::write_python_setting(runtime_);
  EXPECT_EQ(get(settings_file()), "{\n"
                                  "  \"alpha\": true,\n"
                                  "  \"python\": \"" +
                                      runtime_.python.string() +
                                      "\",\n"
                                      "  \"zeta\": 1.5\n"
                                      "}\n");

  const Identity written = identity(settings_file());
  engine::write_python_setting(runtime_);
  expect_untouched(written, settings_file());

  // Already right in another layout: still nothing written.
  const std::string compact = "{\"python\":\"" + runtime_.python.string() + "\",\"n\":[1,2]}";
  put(settings_file(), compact);
  const Identity hand_made = identity(settings_file());
  engine::write_python_setting(runtime_);
  expect_untouched(hand_made, settings_file());
  EXPECT_EQ(get(settings_file()), compact);
}

TEST_F(PythonSetting, WhatIsNotAJsonObjectIsReplaced) {
  // An array, non-JSON text, a string with a byte that is never valid UTF-8, empty text, null, two
  // objects back to back, and bytes before the opening brace are all replaced by a file holding
  // only python.
  const std::vector<std::string> contents = {
      "[1, 2]", "not json", std::string("{\"a\": \"\xFF\"}"), "", "null", "{\"a\": 1} {\"b\": 2}", "\xEF\xBB\xBF{}",
  };
  for (const auto& content : contents) {
    put(settings_file(), content);
    engine::write_python_setting(runtime_);
    EXPECT_EQ(get(settings_file()), only_python()) << content;
  }
  // A non-string python value is overwritten, and nested objects are key-sorted too.
  put(settings_file(), "{\"python\": 12, \"other\": {\"b\": 1, \"a\": 2}}");
  engine::write_python_setting(runtime_);
  EXPECT_EQ(get(settings_file()), "{\n  \"other\": {\n    \"a\": 2,\n    \"b\": 1\n  },\n  \"python\": \"" +
                                      runtime_.python.string() + "\"\n}\n");
}

TEST_F(PythonSetting, AFileThatCannotBeReadIsLeftAlone) {
  // A folder where the file should be: there, but not readable as a file.
  fs::create_directories(settings_file() / "inside");
  // A folder at the file's path cannot be read as a file, so it stays as it is and no temporary is
  // left beside it.
  engine::write_python_setting(runtime_);
  EXPECT_TRUE(fs::is_directory(settings_file() / "inside"));
  for (const auto& e : fs::directory_iterator(settings_file().parent_path())) {
    EXPECT_EQ(e.path().filename(), "settings.json") << "no temporary left behind";
  }

  // Root ignores permission bits, so the unreadable-file case only means something when run
  // without root.
  if (::geteuid() != 0) {
    fs::remove_all(settings_file());
    put(settings_file(), "{\"engine\": \"owned\"}");
    fs::permissions(settings_file(), fs::perms::none);
    engine::write_python_setting(runtime_);
    // Read access is restored first, so get can check that the contents were not replaced.
    fs::permissions(settings_file(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(get(settings_file()), "{\"engine\": \"owned\"}");
  }
}

// One run for each kind in planted::all_kinds, named by planted::name.
class PlantedSettings : public PythonSetting, public ::testing::WithParamInterface<planted::Kind> {};

// There but not a file of the engine's: it cannot be read, so it is not replaced.
TEST_P(PlantedSettings, AreLeftAloneAndNeverWaitedOn) {
  planted::plant(settings_file(), GetParam(), "{\"engine\": \"owned\"}");
  // plant reports problems through assertions, so the test stops here if planting failed.
  ASSERT_FALSE(HasFatalFailure());
  struct stat before {};
  // lstat describes the planted entry itself, not whatever it might point to.
  ASSERT_EQ(::lstat(settings_file().c_str(), &before), 0);
  EXPECT_TRUE(planted::in_child([&] {
    engine::write_python_setting(runtime_);
    return true;
  }));
  struct stat after {};
  ASSERT_EQ(::lstat(settings_file().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  for (const auto& e : fs::directory_iterator(settings_file().parent_path())) {
    // Any leftover name starting with ".settings.json" would be a temporary file left by the
    // write.
    EXPECT_FALSE(e.path().filename().string().starts_with(".settings.json")) << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedSettings, ::testing::ValuesIn(planted::all_kinds),
                         [](const auto& kind) { return planted::name(kind.param); });

TEST_F(PythonSetting, APathThatIsNotTextIsWrittenWithReplacementCharacters) {
  runtime_.python = dir_ / "r\xFFn" / "python.exe";
  engine::write_python_setting(runtime_);
  // The byte that cannot be decoded becomes the replacement character, written as EF BF BD, and
  // the rest of the path is kept.
  const std::string expected_path = dir_.string() + "/r\xEF\xBF\xBDn/python.exe";
  EXPECT_EQ(get(settings_file()), "{\n  \"python\": \"" + expected_path + "\"\n}\n");
}

TEST_F(PythonSetting, TheHomeFolderWithoutOverride) {
  runtime_.home_override.reset();
  const base::env::Environment own = runtime_.environment;
  runtime_.environment =
      own.with("USERPROFILE", (dir_ / "profile").string()).with("HOME", (dir_ / "unix-home").string());
  engine::write_python_setting(runtime_);
  EXPECT_EQ(get(dir_ / "profile" / ".zindleapps" / "settings.json"), only_python());
  EXPECT_FALSE(fs::exists(dir_ / "unix-home"));

  // Neither variable: the current folder.
  const fs::path cwd = fs::current_path();
  fs::create_directories(dir_ / "cwd");
  fs::current_path(dir_ / "cwd");
  runtime_.environment = own.without("USERPROFILE").without("HOME");
  engine::write_python_setting(runtime_);
  // The original folder is restored right after the call, so a failed check cannot leave later
  // tests running from the temporary folder.
  fs::current_path(cwd);
  EXPECT_EQ(get(dir_ / "cwd" / ".zindleapps" / "settings.json"), only_python());
}

}  // namespace
