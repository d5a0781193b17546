/*
 * Tests how the verdle token is found, checked, stored and used. The tests cover which site URL is
 * chosen from the environment, which file contents count as a token, how saving and removing the
 * token file behave and what they report, and how the token is kept out of headers and error text.
 * TokenFolder gives each test its own mkdtemp home. The .zindleapps folder inside that home is
 * made only by put or by the code under test, and the whole home is deleted afterwards.
 */
#include "service/token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/identity.h"
#include "unit/base/planted_files.h"

namespace service {
namespace {

namespace fs = std::filesystem;

// Both strings have the valid shape but differ, so the replacing and masking tests can tell which
// token is which.
const std::string good = "verdle_0123456789abcdef0123456789abcdef01234567";
const std::string other = "verdle_ffffffffffffffffffffffffffffffffffffffff";

// A fresh home folder per test; the launcher's folder inside it is not made.
class TokenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "verdle-token-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in tmpl's own buffer, so tmpl then names the folder that was
    // made; null means it failed.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    dir_ = home_ / ".zindleapps";
  }
  // The error_code overload keeps teardown from throwing if removal fails.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  fs::path file() const { return dir_ / "verdle-token"; }

  void put(const std::string& bytes) {
    fs::create_directories(dir_);
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // anything reads the file. Each call truncates what an earlier case wrote.
    std::ofstream(file(), std::ios::binary) << bytes;
  }

  std::string get() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Directory order is unspecified; the tests compare only against a single name, so order never
  // matters.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path home_;
  fs::path dir_;
};

// The built-in site is used when the variable is unset, empty, all white space (including Unicode
// spaces) or not valid UTF-8. Otherwise only slashes at the very end are stripped: a trailing
// blank keeps the slash before it, leading blanks stay, and "///" becomes empty rather than the
// built-in.
TEST(VerdleSite, EnvironmentOrBuiltInWithoutTrailingSlashes) {
  const std::string built_in(config::site);
  struct Case {
    std::optional<const char*> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, built_in},
      {"", built_in},
      {" \t\n", built_in},
      {"\xE2\x80\x83", built_in},  // em space is white space too
      {"https://bad\xff.example", built_in},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://stage.example//", "https://stage.example"},
      {"https://stage.example/api/", "https://stage.example/api"},
      {"///", ""},
      {" https://stage.example ", " https://stage.example "},
      // A trailing blank shields the slash before it.
      {" https://stage.example/ ", " https://stage.example/ "},
      {" https://stage.example/", " https://stage.example"},
  };
  for (const auto& c : cases) {
    base::env::Environment env;
    // The result of with is assigned back, so the variable exists only in this case's environment.
    if (c.value) env = env.with("VERDLE_LAUNCHER_SITE", *c.value);
    EXPECT_EQ(verdle_site(env), c.expected) << (c.value ? *c.value : "(unset)");
  }
}

// A valid token is exactly 47 bytes: "verdle_" (7) followed by 40 characters from 0-9a-f. Nothing
// is trimmed.
TEST(TokenShape, ExactlyTheWordAndFortyLowerHexDigits) {
  EXPECT_TRUE(check_token_shape(good));
  EXPECT_TRUE(check_token_shape(other));
  // The last entry is given an explicit length of 47, so the embedded NUL is kept: 38 digits, a
  // NUL and "7" make the right length with a wrong byte.
  const std::string refused[] = {
      "",
      "verdle_",
      good.substr(0, good.size() - 1),                         // 39 digits
      good + "a",                                              // 41 digits
      "verdle_0123456789ABCDEF0123456789abcdef01234567",       // upper-case hex
      "verdlf_0123456789abcdef0123456789abcdef01234567",       // another word
      "Verdle_0123456789abcdef0123456789abcdef01234567",
      "verdle-0123456789abcdef0123456789abcdef01234567",
      "verdle_0123456789abcdef0123456789abcdef0123456g",
      "xverdle_0123456789abcdef0123456789abcdef0123456",       // right length, wrong start
      " " + good,                                              // the test trims nothing
      good + "\n",
      std::string("verdle_0123456789abcdef0123456789abcdef012345\0" "7", 47),
  };
  for (const auto& t : refused) EXPECT_FALSE(check_token_shape(t)) << t;
}

// Reading trims white space at both ends, including CR and Unicode spaces, but not a byte-order
// mark. Two tokens on two lines are refused because the newline between them remains. Any byte
// that is not valid UTF-8 refuses the whole file. account_status follows the read result in every
// case.
TEST_F(TokenFolder, ReadTrimsWhiteSpaceAndKeepsOnlyTheTokensForm) {
  struct Case {
    std::string content;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {good + "\n", good},
      {good, good},
      {good + "\r\n", good},
      {"  \t" + good + " \n\n", good},
      {"\xC2\xA0" + good + "\xE3\x80\x80", good},  // no-break and ideographic spaces
      {"\xEF\xBB\xBF" + good + "\n", std::nullopt},  // a byte-order mark is not white space
      {"verdle_0123456789ABCDEF0123456789abcdef01234567\n", std::nullopt},
      {good.substr(0, good.size() - 1) + "\n", std::nullopt},
      {good + "0\n", std::nullopt},
      {"zindle_0123456789abcdef0123456789abcdef01234567\n", std::nullopt},
      {good + "\n" + good + "\n", std::nullopt},
      {good + "\n\xff", std::nullopt},  // not UTF-8
      {"", std::nullopt},
      {"\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    put(c.content);
    EXPECT_EQ(read_verdle_token(dir_), c.expected);
    EXPECT_EQ(account_status(dir_), c.expected ? saved_token_status() : no_token_status());
    EXPECT_EQ(get(), c.content);  // reading never rewrites or deletes
  }
}

TEST_F(TokenFolder, NoFileOrNoFolderIsNoToken) {
  EXPECT_EQ(read_verdle_token(dir_), std::nullopt);
  EXPECT_EQ(account_status(dir_), no_token_status());
  fs::create_directories(dir_);
  EXPECT_EQ(read_verdle_token(dir_), std::nullopt);
  // A folder at the file's path is also read as no token, not as an error.
  fs::create_directories(file());  // a folder where the file should be
  EXPECT_EQ(read_verdle_token(dir_), std::nullopt);
}

// Runs once for each kind in planted::all_kinds, and each instance is named by planted::name.
class PlantedToken : public TokenFolder, public ::testing::WithParamInterface<planted::Kind> {};

TEST_P(PlantedToken, IsNoTokenAndIsNeverWaitedOn) {
  planted::plant(file(), GetParam(), good);
  // A fatal failure inside the plant helper returns only from the helper, so this check is what
  // stops the test.
  ASSERT_FALSE(HasFatalFailure());
  // Both the read and the status check run inside planted::in_child, which must return true: no
  // token and the no-token status.
  EXPECT_TRUE(planted::in_child([&] { return !read_verdle_token(dir_) && account_status(dir_) == no_token_status(); }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedToken, ::testing::ValuesIn(planted::all_kinds),
                         [](const auto& kind) { return planted::name(kind.param); });

TEST_F(TokenFolder, SaveMakesTheFolderAndWritesTheTokenAndOneLineFeedOwnerOnly) {
  ASSERT_FALSE(fs::exists(dir_));
  // With umask 022, default creation would give 0644 and 0755, so seeing 0600 and 0700 shows that
  // save chose those modes itself.
  const mode_t umask_was = ::umask(022);
  ASSERT_TRUE(save_verdle_token(dir_, good));
  ::umask(umask_was);
  EXPECT_EQ(get(), good + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Masking with 07777 drops the file-type bits and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // the folder holds the token
  EXPECT_EQ(names(), std::vector<std::string>{"verdle-token"});  // no temporary left behind
  EXPECT_EQ(read_verdle_token(dir_), good);
  EXPECT_EQ(account_status(dir_), saved_token_status());
}

// The old file was longer and readable by all; afterwards only the new token and its line feed
// remain, at 0600, so neither the mode nor a leftover tail carries over.
TEST_F(TokenFolder, SaveReplacesAReadableFileAsOwnerOnly) {
  put("a longer text that is not a token at all, left by someone else\n");
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  ASSERT_TRUE(save_verdle_token(dir_, other));
  EXPECT_EQ(get(), other + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"verdle-token"});
}

// Each failure message names the step and ends with the system's error text.
TEST_F(TokenFolder, SaveFailuresNameTheStepAndTheSystemsReason) {
  // The launcher's folder cannot be made where a file stands.
  std::ofstream(dir_) << "a file";
  // dir_ is a regular file here, so making dir_/inner fails with "Not a directory".
  auto no_folder = save_verdle_token(dir_ / "inner", good);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "The settings folder could not be made: Not a directory.");

  // The token file cannot replace a folder; the folder is left as it was.
  fs::remove(dir_);
  // The token path is a non-empty folder; save must fail and leave it, with nothing else added
  // beside it.
  fs::create_directories(file() / "kept");
  auto no_file = save_verdle_token(dir_, good);
  ASSERT_FALSE(no_file);
  EXPECT_EQ(no_file.error(), "The verdle token could not be saved: Is a directory.");
  EXPECT_TRUE(fs::is_directory(file() / "kept"));
  EXPECT_EQ(names(), std::vector<std::string>{"verdle-token"});
}

// Removing answers no_token_status and keeps the folder. Removing again, with or without the
// folder, gives the same answer.
TEST_F(TokenFolder, RemoveDeletesTheFileAndAnswersNoToken) {
  ASSERT_TRUE(save_verdle_token(dir_, good));
  auto removed = remove_verdle_token(dir_);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, no_token_status());
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(account_status(dir_), no_token_status());

  // Nothing to delete, with or without the folder, is no failure.
  EXPECT_EQ(remove_verdle_token(dir_), no_token_status());
  // The folder is empty at this point, so this plain remove succeeds.
  fs::remove(dir_);
  EXPECT_EQ(remove_verdle_token(dir_), no_token_status());
}

// Any failure other than an absent file is an error; here a folder stands at the token path and is
// left in place.
TEST_F(TokenFolder, RemoveReportsAnyOtherFailure) {
  fs::create_directories(file());
  auto removed = remove_verdle_token(dir_);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "The verdle token could not be removed: Is a directory.");
  EXPECT_TRUE(fs::is_directory(file()));
}

// "configured" is written before "label", and label is null when there is no token.
TEST(AccountStatusJson, MembersInOrderWithNullLabel) {
  EXPECT_EQ(base::json::write_compact(write_account_status(saved_token_status())),
            R"({"configured":true,"label":"Token saved"})");
  EXPECT_EQ(base::json::write_compact(write_account_status(no_token_status())),
            R"({"configured":false,"label":null})");
}

// bearer_header does not check the token's shape: the empty string and non-ASCII bytes pass. It
// refuses bytes below 0x20 other than tab, and 0x7f, so a line feed or NUL can never end or split
// a header line.
TEST(BearerHeader, RefusesControlBytesButTab) {
  EXPECT_EQ(bearer_header(good), "Bearer " + good);
  struct Case {
    std::string token;
    bool accepted;
  };
  const Case cases[] = {
      {"", true},
      {"a\tb", true},
      {"caf\xC3\xA9", true},   // bytes from 0x80 up pass
      {"\x80\xff", true},
      {"~ !", true},
      {"a\nb", false},
      {"a\rb", false},
      {std::string("a\0b", 3), false},
      {"\x1f", false},
      {"\x7f", false},
      {good + "\n", false},
  };
  for (const auto& c : cases) {
    auto header = bearer_header(c.token);
    if (c.accepted) {
      EXPECT_EQ(header, "Bearer " + c.token);
    } else {
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error(), "That verdle token is not readable.");
    }
  }
}

// Text is returned only when the whole body, allowing surrounding white space, is one JSON object
// whose "error" member is a string; other members are ignored and escapes are decoded. Each
// occurrence of the given token, even back to back, becomes [verdle token]. No token, or a
// different token, leaves the text unchanged; every other body gives none.
TEST(ReplyErrorText, ErrorTextWithTheTokenMaskedElseNone) {
  const std::optional<std::string> none;
  struct Case {
    std::string body;
    std::optional<std::string> token;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {R"({"error":"Seed limit reached."})", good, "Seed limit reached."},
      {R"({"error":"bad )" + good + " and again " + good + R"(!"})", good,
       "bad [verdle token] and again [verdle token]!"},
      {R"({"error":")" + good + good + R"("})", good, "[verdle token][verdle token]"},
      {R"({"error":"bad )" + good + R"("})", none, "bad " + good},
      {R"({"error":"bad )" + good + R"("})", other, "bad " + good},
      {R"({"error":"","detail":1})", good, ""},
      {R"(  {"detail":"x","error":"\u00e9\n"}  )", none, "\xC3\xA9\n"},
      {R"({"error":5})", good, none},
      {R"({"error":null})", good, none},
      {R"({"error":["x"]})", good, none},
      {R"({"message":"x"})", good, none},
      {R"(["error"])", good, none},
      {R"("error")", good, none},
      {"<html><body>Internal Server Error</body></html>", good, none},
      {"", good, none},
      {R"({"error":"x"} trailing)", good, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(reply_error_text(c.body, c.token), c.expected);
  }
}

}  // namespace
}  // namespace service
