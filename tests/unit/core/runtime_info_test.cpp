/*
 * Tests the runtime facts the launcher reads. parse_stamp and read_stamp read the runtime.json
 * stamp. read_home_override reads VERDLE_LAUNCHER_HOME. user_home_dir falls back through
 * USERPROFILE, HOME and ".". launcher_dir and apps_dir put folders under that home, or under the
 * override when one is given.
 */
#include "core/runtime_info.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace core {
namespace {

// Reading is all or nothing. Missing members take defaults, a null "verdleFrom" is nullopt,
// unknown members are ignored and trailing white space is allowed. Any bad member gives the
// default Stamp: a null elsewhere, a negative, fractional or exponent number, a value over
// 18446744073709551615 (2^64-1), a wrong type or a duplicate key. So do a second document, a BOM,
// a non-object, invalid UTF-8 or empty text.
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

using base::env::Environment;

// Unset, empty, all-white-space (non-ASCII white space included) and invalid UTF-8 values all mean
// no override. Any other value is kept byte for byte, surrounding spaces included.
TEST(HomeRules, OverrideIsKeptExactlyUnlessBlank) {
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
    const Environment env = c.value ? Environment().with("VERDLE_LAUNCHER_HOME", *c.value) : Environment();
    EXPECT_EQ(read_home_override(env), c.expected) << (c.value ? *c.value : "(unset)");
  }
}

// USERPROFILE wins over HOME as soon as it is set, even when empty, and with neither set the
// result is ".".
TEST(HomeRules, UserHomeFallsFromUserProfileToHomeToHere) {
  Environment env;
  EXPECT_EQ(user_home_dir(env), std::filesystem::path("."));
  env = env.with("HOME", "/home/ada");
  EXPECT_EQ(user_home_dir(env), std::filesystem::path("/home/ada"));
  env = env.with("USERPROFILE", "");  // set but empty is still used
  EXPECT_EQ(user_home_dir(env), std::filesystem::path(""));
  env = env.with("USERPROFILE", "/profiles/ada");
  EXPECT_EQ(user_home_dir(env), std::filesystem::path("/profiles/ada"));
}

// The override (third member) replaces the home entirely, keeping its trailing space: "/srv/v "
// gives "/srv/v /.zindleapps".
TEST(HomeRules, FoldersFollowTheOverride) {
  RuntimeInfo plain{"/r/python.exe", {}, std::nullopt, Environment().with("HOME", "/home/ada")};
  EXPECT_EQ(launcher_dir(plain), std::filesystem::path("/home/ada/.zindleapps"));
  EXPECT_EQ(apps_dir(plain), std::filesystem::path("/home/ada/zindleapps"));
  RuntimeInfo over{"/r/python.exe", {}, std::filesystem::path("/srv/v "), Environment().with("HOME", "/home/ada")};
  EXPECT_EQ(launcher_dir(over), std::filesystem::path("/srv/v /.zindleapps"));
}

}  // namespace
}  // namespace core
