#include "core/runtime_info.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace core {
namespace {

TEST(Stamp, ReadsWholeFileOrDefaults) {
  const Stamp full{"0.4.2", "git", "3.11.7", "x86_64", 1200, 18446744073709551615u};
  struct Case {
    const char* text;
    Stamp expected;
  };
  const Case cases[] = {
      {R"({"verdle":"0.4.2","verdleFrom":"git","python":"3.11.7","target":"x86_64","files":1200,"bytes":18446744073709551615})",
       full},
      {R"({"verdle":"1.0"})", Stamp{"1.0", std::nullopt, "", "", 0, 0}},
      {R"({"verdle":"1.0","verdleFrom":null,"extra":[1,{"x":null}]})", Stamp{"1.0", std::nullopt, "", "", 0, 0}},
      {"{\"verdle\":\"1.0\"}\n  \r\t", Stamp{"1.0", std::nullopt, "", "", 0, 0}},
      {R"({"python":null})", {}},
      {R"({"files":-1})", {}},
      {R"({"bytes":1.5})", {}},
      {R"({"bytes":1e3})", {}},
      {R"({"bytes":18446744073709551616})", {}},
      {R"({"verdleFrom":5})", {}},
      {R"({"verdle":"a","verdle":"b"})", {}},
      {R"({"verdle":"a"} {"verdle":"b"})", {}},
      {"\xEF\xBB\xBF{\"verdle\":\"a\"}", {}},
      {"not json", {}},
      {"[\"0.4.2\"]", {}},
      {"\"0.4.2\"", {}},
      {"{\"verdle\":\"\xff\"}", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_stamp(c.text), c.expected);
  }
}

TEST(Stamp, MissingFileGivesDefaults) { EXPECT_EQ(read_stamp("/nonexistent/runtime"), Stamp{}); }

class HomeRules : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"VERDLE_LAUNCHER_HOME", "USERPROFILE", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, v] : saved_) {
      if (v) {
        ::setenv(name, v->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(HomeRules, OverrideIsKeptExactlyUnlessBlank) {
  struct Case {
    std::optional<const char*> value;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   \t", std::nullopt},
      {"\xE3\x80\x80", std::nullopt},  // ideographic space is white space too
      {"\xff/bad", std::nullopt},
      {" /tmp/home ", std::filesystem::path(" /tmp/home ")},
      {"/srv/verdle", std::filesystem::path("/srv/verdle")},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("VERDLE_LAUNCHER_HOME", *c.value, 1);
    } else {
      ::unsetenv("VERDLE_LAUNCHER_HOME");
    }
    EXPECT_EQ(read_home_override(), c.expected) << (c.value ? *c.value : "(unset)");
  }
}

TEST_F(HomeRules, UserHomeFallsFromUserProfileToHomeToHere) {
  EXPECT_EQ(user_home_dir(), std::filesystem::path("."));
  ::setenv("HOME", "/home/ada", 1);
  EXPECT_EQ(user_home_dir(), std::filesystem::path("/home/ada"));
  ::setenv("USERPROFILE", "", 1);  // set but empty is still used
  EXPECT_EQ(user_home_dir(), std::filesystem::path(""));
  ::setenv("USERPROFILE", "/profiles/ada", 1);
  EXPECT_EQ(user_home_dir(), std::filesystem::path("/profiles/ada"));
}

TEST_F(HomeRules, FoldersFollowTheOverride) {
  ::setenv("HOME", "/home/ada", 1);
  RuntimeInfo plain{"/r/python.exe", {}, std::nullopt};
  EXPECT_EQ(launcher_dir(plain), std::filesystem::path("/home/ada/.zindleapps"));
  EXPECT_EQ(apps_dir(plain), std::filesystem::path("/home/ada/zindleapps"));
  RuntimeInfo over{"/r/python.exe", {}, std::filesystem::path("/srv/v ")};
  EXPECT_EQ(launcher_dir(over), std::filesystem::path("/srv/v /.zindleapps"));
  // Asked afresh each time when there is no override.
  ::setenv("HOME", "/home/bob", 1);
  EXPECT_EQ(launcher_dir(plain), std::filesystem::path("/home/bob/.zindleapps"));
}

}  // namespace
}  // namespace core
