/*
 * Tests how launcher.json and windows.json are read and written. parse_settings and parse_frames
 * turn text into Settings and Frames, and any bad input gives defaults or an empty map.
 * settings_json and the save functions write fixed member orders. save_settings and save_frames
 * create the folder, report failures as sentences and leave an existing target in place.
 * Read-after-save round trips are checked against the exact bytes written.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"

namespace core {
namespace {

namespace fs = std::filesystem;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/verdle-settings-XXXXXX";
    dir_ = ::mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static void write(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // A missing or unreadable file becomes "<missing>", so a failed read shows up as a text mismatch
  // rather than an exception.
  static std::string slurp(const fs::path& p) { return base::files::read_all(p).value_or("<missing>"); }
  fs::path dir_;
};

Settings seen_only(std::map<std::string, std::string> seen) {
  Settings s;
  s.seen = std::move(seen);
  return s;
}

// One bad known member rejects the whole file: a null, a non-string seen value, a repeated
// top-level key, a BOM, trailing content, a non-object or invalid UTF-8. Repeats inside "seen"
// keep the last value ("a" ends as "2"), and a repeated unknown member is tolerated. Strings keep
// their white space.
TEST(ParseSettings, LenientReadingRules) {
  Settings on;
  on.autostart = true;
  on.manual_base = " http://x ";
  struct Case {
    const char* text;
    Settings expected;
  };
  const Case cases[] = {
      {R"({"autostart":true,"manualBase":" http://x "})", on},
      {"{\"autostart\":true,\"manualBase\":\" http://x \"}\n  ", on},
      {R"({"autostart":null})", {}},
      {R"({"seen":{}})", seen_only({})},
      {R"({"seen":{"a":"1","a":"2"}})", seen_only({{"a", "2"}})},
      {R"({"seen":{"a":1}})", {}},
      {R"({"seen":null,"manualBase":null,"dismissedUpdate":null})", {}},
      {R"({"autostart":true,"autostart":false})", {}},
      {R"({"autostart":true,"extra":[1,2],"extra":3})", [] { Settings s; s.autostart = true; return s; }()},
      {"\xEF\xBB\xBF{\"autostart\":true}", {}},
      {R"({"autostart":true} {})", {}},
      {R"({"autostart":true} x)", {}},
      {R"([true])", {}},
      {R"(true)", {}},
      {"{\"manualBase\":\"\xc3\"}", {}},
      {R"({"dismissedUpdate":5})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_settings(c.text), c.expected);
  }
}

// Members always appear in this fixed order. "seen" is null when absent but {} when present and
// empty. Its keys come out in byte order, so "Z" (0x5A) precedes "a" and the two-byte é comes
// last.
TEST(SettingsJson, CompactFormKeepsMemberOrder) {
  EXPECT_EQ(base::json::write_compact(settings_json({})),
            R"({"autostart":false,"verdleOnPath":false,"manualBase":null,"openInBrowser":false,"seen":null,"dismissedUpdate":null})");
  Settings s = seen_only({{"b", "2"}, {"a", "1"}, {"\xc3\xa9", "3"}, {"Z", "0"}});
  s.dismissed_update = "0.2.0";
  EXPECT_EQ(base::json::write_compact(settings_json(s)),
            "{\"autostart\":false,\"verdleOnPath\":false,\"manualBase\":null,\"openInBrowser\":false,"
            "\"seen\":{\"Z\":\"0\",\"a\":\"1\",\"b\":\"2\",\"\xc3\xa9\":\"3\"},\"dismissedUpdate\":\"0.2.0\"}");
}

TEST_F(TempDir, SaveSettingsWritesPrettyBytesAndCreatesFolder) {
  const fs::path folder = dir_ / "home" / ".zindleapps";
  Settings s = seen_only({});
  s.manual_base = "tab\there \"q\" \x01";
  ASSERT_TRUE(save_settings(folder, s));
  EXPECT_EQ(slurp(folder / "launcher.json"),
            "{\n"
            "  \"autostart\": false,\n"
            "  \"verdleOnPath\": false,\n"
            "  \"manualBase\": \"tab\\there \\\"q\\\" \\u0001\",\n"
            "  \"openInBrowser\": false,\n"
            "  \"seen\": {},\n"
            "  \"dismissedUpdate\": null\n"
            "}\n");
  EXPECT_EQ(read_settings(folder), s);
}

// A damaged file reads as defaults, and saving rewrites it with only the six known members, so
// "extra" is gone.
TEST_F(TempDir, SaveSettingsReplacesDamagedFileWithSixMembers) {
  write(dir_ / "launcher.json", "{\"autostart\": true, \"extra\": [1, 2], oops");
  EXPECT_EQ(read_settings(dir_), Settings{});
  ASSERT_TRUE(save_settings(dir_, Settings{}));
  EXPECT_EQ(read_settings(dir_), Settings{});
  EXPECT_EQ(slurp(dir_ / "launcher.json").find("extra"), std::string::npos);
}

// Each failure message is a sentence: a fixed prefix, the cause, then a period. A plain file at
// the folder path fails the folder step for both save functions. A non-empty directory at
// launcher.json fails the write and is left as it was.
TEST_F(TempDir, SaveFailuresAnswerSentencesAndKeepTheOldFile) {
  write(dir_ / ".zindleapps", "a file where the folder should be");
  auto folder_fail = save_settings(dir_ / ".zindleapps", Settings{});
  ASSERT_FALSE(folder_fail);
  EXPECT_TRUE(folder_fail.error().starts_with("The settings folder could not be made: ")) << folder_fail.error();
  EXPECT_TRUE(folder_fail.error().ends_with("."));

  // The target is a folder: the write fails, and what was there stays.
  fs::create_directories(dir_ / "cfg" / "launcher.json" / "inner");
  auto write_fail = save_settings(dir_ / "cfg", Settings{});
  ASSERT_FALSE(write_fail);
  EXPECT_TRUE(write_fail.error().starts_with("The settings could not be saved: ")) << write_fail.error();
  EXPECT_TRUE(fs::is_directory(dir_ / "cfg" / "launcher.json" / "inner"));

  auto frames_fail = save_frames(dir_ / ".zindleapps", Frames{});
  ASSERT_FALSE(frames_fail);
  EXPECT_TRUE(frames_fail.error().starts_with("The window sizes could not be saved: ")) << frames_fail.error();
}

// Frames are read all or nothing. "4e1" reads as 40 and unknown members are ignored. A repeated
// frame name keeps the last. A missing or null field, a repeated field, a repeated "frames", a
// missing "frames" or a wrong type gives an empty map.
TEST(ParseFrames, WholeFileOrEmpty) {
  const Frames one{{"demo", Frame{960, 600.5, -1280, 40}}};
  struct Case {
    const char* text;
    Frames expected;
  };
  const Case cases[] = {
      {R"({"frames":{"demo":{"width":960,"height":600.5,"x":-1280,"y":4e1,"extra":null}}})", one},
      {R"({"frames":{"demo":{"width":1,"height":1,"x":1,"y":1},"demo":{"width":960,"height":600.5,"x":-1280,"y":40}}})",
       one},
      {R"({"frames":{"demo":{"width":960,"height":600.5,"x":-1280}}})", {}},
      {R"({"frames":{"demo":{"width":960,"height":600.5,"x":-1280,"y":null}}})", {}},
      {R"({"frames":{"demo":{"width":960,"width":961,"height":600.5,"x":-1280,"y":40}}})", {}},
      {R"({"frames":{},"frames":{}})", {}},
      {R"({"other":1})", {}},
      {R"({"frames":[]})", {}},
      {R"({"frames":{"demo":5}})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_frames(c.text), c.expected);
  }
}

// Whole numbers are written with ".0" (960 becomes 960.0), while 1e21 stays in exponent form. A
// key with ':' and '/' is written as it is, and an empty map writes "frames": {}.
TEST_F(TempDir, FramesWriteWholeNumbersWithFractionAndReadBack) {
  const Frames frames{{"app:odd/key", Frame{960, 600, -8, 1e21}}};
  ASSERT_TRUE(save_frames(dir_, frames));
  EXPECT_EQ(slurp(dir_ / "windows.json"),
            "{\n"
            "  \"frames\": {\n"
            "    \"app:odd/key\": {\n"
            "      \"width\": 960.0,\n"
            "      \"height\": 600.0,\n"
            "      \"x\": -8.0,\n"
            "      \"y\": 1e21\n"
            "    }\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(read_frames(dir_), frames);
  ASSERT_TRUE(save_frames(dir_, {}));
  EXPECT_EQ(slurp(dir_ / "windows.json"), "{\n  \"frames\": {}\n}\n");
}

}  // namespace
}  // namespace core
