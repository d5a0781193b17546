#include "launcher/update_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "base/files.h"
#include "shell/test_shell.h"
#include "unit/base/service_stand_in.h"
#include "unit/base/planted_files.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using core::PendingUpdate;

// Trimming removes Unicode white space as well as ASCII, but the remaining text must match byte
// for byte. Two blank strings count as the same.
TEST(UpdateVersionRules, TrimThenCompareExactly) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"0.2.0", "0.2.0", true},
      {" 0.2.0 ", "0.2.0", true},
      {"0.2.0\n", "0.2.0", true},
      {"\t0.2.0\xe3\x80\x80", "0.2.0", true},  // U+3000 is white space
      {"\xc2\xa0" "0.2.0", "0.2.0", true},     // so is U+00A0
      {"0.2.0-RC", "0.2.0-rc", false},         // no case folding
      {"v0.2.0", "0.2.0", false},              // no parsing
      {"0.2", "0.2.0", false},
      {"0. 2.0", "0.2.0", false},  // inner white space stays
      {"", "  ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.a << "\" vs \"" << c.b << '"');
    EXPECT_EQ(same_version(c.a, c.b), c.same);
  }
  EXPECT_TRUE(is_blank_version(" \t\n\xe3\x80\x80"));
  EXPECT_FALSE(is_blank_version(" 1 "));
}

// A blank version is never announced. A dismissal suppresses a version only when both match after
// trimming.
TEST(UpdateVersionRules, Announceable) {
  struct Case {
    const char* version;
    std::optional<std::string> dismissed;
    bool announce;
  };
  const Case cases[] = {
      {"0.2.0", std::nullopt, true},
      {"0.2.0", "0.2.0", false},
      {"0.2.0\n", "0.2.0", false},
      {"0.2.0", " 0.2.0 ", false},
      {"0.2.1", "0.2.0", true},
      {"0.2.0", "", true},  // an empty dismissal matches nothing announceable
      {"  ", std::nullopt, false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.version << "\" dismissed " << c.dismissed.value_or("<none>"));
    EXPECT_EQ(announceable(PendingUpdate{c.version, std::nullopt, std::nullopt}, c.dismissed), c.announce);
  }
}

// Numeric parts compare as numbers, so 0.1.10 is newer than 0.1.9. A pre-release ranks below its
// release, and numeric identifiers rank below alphanumeric ones. Build metadata is ignored. A
// major number too large for 64 bits still compares.
TEST(UpdateFeedVersion, NewerBySemanticVersion) {
  struct Case {
    const char* offered;
    const char* own;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.0", "0.1.5", true},        {"0.1.5", "0.1.5", false},     {"0.1.4", "0.1.5", false},
      {"0.1.10", "0.1.9", true},       {"1.0.0", "0.99.99", true},    {"0.1.5-beta", "0.1.5", false},
      {"0.1.6-beta", "0.1.5", true},   {"0.1.5", "0.1.5-beta", true}, {"1.0.0-beta.10", "1.0.0-beta.2", true},
      {"1.0.0-beta", "1.0.0-alpha", true}, {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-1", "1.0.0-alpha", false},  // numbers sort below words
      {"0.1.5+build9", "0.1.5", false},   {" 0.2.0\n", "0.1.5", true},
      {"99999999999999999999.0.0", "1.0.0", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offered << " vs " << c.own);
    auto newer = is_newer_version(c.offered, c.own);
    // ASSERT stops at the first parse error and prints it, instead of dereferencing an error.
    ASSERT_TRUE(newer) << newer.error();
    EXPECT_EQ(*newer, c.newer);
  }
  // Each of these must fail to parse rather than compare as older: a missing or extra part, a v
  // prefix, a leading zero, an empty pre-release part or identifier, and non-numbers.
  for (const char* bad : {"", "  ", "1.0", "v1.0.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-a..b", "a.b.c"}) {
    EXPECT_FALSE(is_newer_version(bad, "0.1.5")) << '"' << bad << '"';
  }
}

// The hour loses its leading zero. The fraction is kept to at most nine digits, with trailing
// zeros dropped but one digit always left. The offset is written as sign, hours, minutes and
// seconds. For example, ".120000-05:30" becomes ".12 -05:30:00", and a lowercase z is accepted.
TEST(UpdateFeedDate, WrittenAsDateText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2026-10-01T09:30:00Z", "2026-10-01 9:30:00.0 +00:00:00"},
      {"2026-10-01T00:05:09z", "2026-10-01 0:05:09.0 +00:00:00"},
      {"2026-10-01T23:30:00.5+02:00", "2026-10-01 23:30:00.5 +02:00:00"},
      {"2026-10-01T09:30:00.120000-05:30", "2026-10-01 9:30:00.12 -05:30:00"},
      {"2026-10-01T09:30:00.1234567891Z", "2026-10-01 9:30:00.123456789 +00:00:00"},
      {"2026-10-01T09:30:00.000Z", "2026-10-01 9:30:00.0 +00:00:00"},
  };
  for (const auto& c : cases) {
    auto text = date_text(c.in);
    ASSERT_TRUE(text) << c.in << ": " << text.error();
    EXPECT_EQ(*text, c.out);
  }
  // These are refused: a missing time or zone, a month or hour out of range, an empty fraction, an
  // offset without a colon, and free text.
  for (const char* bad : {"", "2026-10-01", "2026-10-01T09:30:00", "2026-13-01T09:30:00Z", "2026-10-01T24:00:00Z",
                          "2026-10-01T09:30:00.Z", "2026-10-01T09:30:00+0200", "Oct 1 2026"}) {
    EXPECT_FALSE(date_text(bad)) << bad;
  }
}

// update_json writes version, notes and date in that order. It keeps the version untrimmed and
// writes absent fields as null.
TEST(UpdateJson, CompactInOrderWithNulls) {
  EXPECT_EQ(base::json::write_compact(update_json({"0.2.0", "a \"b\"\n", "2026-10-01 9:30:00.0 +00:00:00"})),
            R"({"version":"0.2.0","notes":"a \"b\"\n","date":"2026-10-01 9:30:00.0 +00:00:00"})");
  EXPECT_EQ(base::json::write_compact(update_json({" 0.2.0 ", std::nullopt, std::nullopt})),
            R"({"version":" 0.2.0 ","notes":null,"date":null})");
}

// A blank or non-UTF-8 variable falls back to the configured URL. A set variable is trimmed and
// must be an absolute https URL, and the same https rule applies to the configured URL.
TEST(FeedVariable, ChoosesTheEndpoint) {
  const std::string configured = "https://verdle.example/launcher/latest.json";
  const std::string secure = "The configured updater endpoint must use a secure protocol like `https`.";
  const base::env::Environment unset;
  EXPECT_EQ(choose_endpoint(configured, unset).value_or("?"), configured);
  EXPECT_EQ(choose_endpoint("http://verdle.example/latest.json", unset).error(), secure);

  // with returns a new Environment, so every call starts from the unset one.
  const auto set = [&](const char* v) { return unset.with("VERDLE_LAUNCHER_UPDATE_FEED", v); };
  EXPECT_EQ(choose_endpoint(configured, set(" \t\n ")).value_or("?"), configured);
  // Not valid text: ignored as if unset.
  EXPECT_EQ(choose_endpoint(configured, set("\xff\xfe")).value_or("?"), configured);
  EXPECT_EQ(choose_endpoint(configured, set("  https://127.0.0.1:9/feed.json\n")).value_or("?"),
            "https://127.0.0.1:9/feed.json");
  EXPECT_EQ(choose_endpoint(configured, set("updates/latest.json")).error(),
            "VERDLE_LAUNCHER_UPDATE_FEED is not a URL: relative URL without a base.");
  EXPECT_EQ(choose_endpoint(configured, set("http://127.0.0.1:9/feed.json")).error(), secure);
  // The check itself fails before anything is fetched.
  EXPECT_EQ(check_update(configured, set("http://127.0.0.1:9/feed.json")).error(), secure);
}

// A feed needs a string version plus linux-x86_64 and linux-aarch64 entries that each have a url
// and a signature. Notes may be null and pub_date may be missing. An equal version gives an empty
// optional, not an error.
TEST(UpdateFeed, ReadsTheFeed) {
  const std::string platforms =
      R"("platforms":{"linux-x86_64":{"url":"https://x/a","signature":"s"},"linux-aarch64":{"url":"https://x/b","signature":"s"}})";
  auto found = read_feed(R"({"version":"0.2.0","notes":"n","pub_date":"2026-10-01T09:30:00Z",)" + platforms + "}", "0.1.5");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (PendingUpdate{"0.2.0", "n", "2026-10-01 9:30:00.0 +00:00:00"}));

  found = read_feed(R"({"version":"0.2.0","notes":null,)" + platforms + "}", "0.1.5");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (PendingUpdate{"0.2.0", std::nullopt, std::nullopt}));

  found = read_feed(R"({"version":"0.1.5",)" + platforms + "}", "0.1.5");
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());

  const std::vector<std::string> bad_feeds = {std::string("{"), std::string("[]"), R"({"version":"0.2.0"})",
                          R"({"version":2,)" + platforms + "}", R"({"version":"0.2.0","platforms":{"other":{}}})",
                          R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u"},"linux-aarch64":{"url":"u"}}})",
                          R"({"version":"soon",)" + platforms + "}",
                          R"({"version":"0.2.0","pub_date":"yesterday",)" + platforms + "}"};
  for (const auto& bad : bad_feeds) {
    auto failed = read_feed(bad, "0.1.5");
    EXPECT_FALSE(failed) << bad;
    // The continue keeps error() from being called on a feed that was wrongly accepted.
    if (!failed) continue;
    EXPECT_FALSE(failed.error().empty());
  }
}

TEST(UpdateFeed, FetchesFromTheStandIn) {
  ASSERT_SERVICE_RUNNING();
  auto& service = stand_in::Service::shared();
  const auto feed = [&](const char* which) { return service.base() + "/launcher/latest.json?feed=" + which; };
  const base::env::Environment env;

  auto found = check_update(feed("newer"), env, service.certificate());
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (PendingUpdate{"0.2.0", "Faster start.\nA new tray.", "2026-10-01 9:30:00.0 +00:00:00"}));

  found = check_update(feed("same"), env, service.certificate());
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());

  EXPECT_EQ(check_update(feed("error"), env, service.certificate()).error(),
            "Could not fetch a valid release JSON from the remote");
  EXPECT_TRUE(check_update(feed("malformed"), env, service.certificate()).error().starts_with("The update feed could not be read"));
  // The stand-in's certificate is trusted only when named.
  EXPECT_FALSE(check_update(feed("newer"), env));
  EXPECT_FALSE(check_update("https://127.0.0.1:1/launcher/latest.json", env));
}

// An App over a home folder of its own, with the tray rebuilds counted.
class AutomaticCheck : public ::testing::Test {
 protected:
  // Makes a fresh home folder and a Launcher over it. The App holds shell_, *launcher_ and
  // runtime_, and app_ is declared after them, so it is destroyed first.
  void SetUp() override {
    char pattern[] = "/tmp/verdle-update-XXXXXX";
    root_ = ::mkdtemp(pattern);
    core::RuntimeInfo info;
    info.home_override = root_;
    launcher_ = std::make_unique<core::Launcher>(std::move(info), core::Settings{}, core::Frames{});
    app_.emplace(core::App{.shell = shell_, .launcher = *launcher_, .runtime = runtime_});
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // "<missing>" tells a log that was never written apart from an empty one.
  std::string log() { return base::files::read_all(root_ / ".zindleapps" / "launcher.log").value_or("<missing>"); }
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : shell_.emitted()) out.push_back(e.event + " " + e.payload);
    return out;
  }
  // Every result goes through refresh_, so rebuilds_ counts each tray rebuild.
  void take(const UpdateCheck& result) { take_automatic_result(*app_, result, refresh_); }

  fs::path root_;
  shell::TestShell shell_{"/tmp"};
  base::tasks::Runtime runtime_{1};
  std::unique_ptr<core::Launcher> launcher_;
  std::optional<core::App> app_;
  int rebuilds_ = 0;
  RefreshTray refresh_ = [this] { ++rebuilds_; };
};

// Each failure appends "update check failed: " plus the message and one LF, even when the message
// has its own newline. A failure emits no event, rebuilds nothing and stores no update.
TEST_F(AutomaticCheck, FailuresAppendOneLineEach) {
  take(std::unexpected(std::string("no network")));
  take(std::unexpected(std::string("two\nlines")));
  EXPECT_EQ(log(), "update check failed: no network\nupdate check failed: two\nlines\n");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(rebuilds_, 0);
  EXPECT_FALSE(launcher_->pending_update.copy());
}

TEST_F(AutomaticCheck, LogKeepsWhatWasThere) {
  fs::create_directories(root_ / ".zindleapps");
  std::ofstream(root_ / ".zindleapps" / "launcher.log", std::ios::binary) << "earlier";
  take(std::unexpected(std::string("x")));
  // The log is appended to without a separator, so text already there is joined directly to the
  // new line.
  EXPECT_EQ(log(), "earlierupdate check failed: x\n");
}

// A symlink at the log path is neither written through nor replaced.
TEST_F(AutomaticCheck, TheLogIsNeverReachedThroughALink) {
  const fs::path log_file = root_ / ".zindleapps" / "launcher.log";
  const fs::path target = root_ / "elsewhere";
  fs::create_directories(root_ / ".zindleapps");
  std::ofstream(target) << "not the launcher's\n";
  fs::create_symlink(target, log_file);
  take(std::unexpected(std::string("x")));
  EXPECT_EQ(base::files::read_all(target), "not the launcher's\n");
  EXPECT_TRUE(fs::is_symlink(log_file));

  // A link to where nothing is yet makes nothing there either.
  fs::remove(target);
  take(std::unexpected(std::string("x")));
  EXPECT_FALSE(fs::exists(target));

  // A FIFO nobody reads neither takes the line nor holds the check up.
  fs::remove(log_file);
  ASSERT_EQ(::mkfifo(log_file.c_str(), 0600), 0);
  // The take runs inside planted::in_child, and the lambda returns true once take has returned.
  EXPECT_TRUE(planted::in_child([&] {
    take(std::unexpected(std::string("x")));
    return true;
  }));
}

TEST_F(AutomaticCheck, TheFolderItMakesIsOwnerOnly) {
  // Under umask 022 a folder would otherwise get 0755. A result of 0700 therefore means owner-only
  // permissions were asked for. The old umask is put back at once so other tests see no change.
  const mode_t umask_was = ::umask(022);
  take(std::unexpected(std::string("x")));
  ::umask(umask_was);
  struct stat st {};
  ASSERT_EQ(::stat((root_ / ".zindleapps").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(log(), "update check failed: x\n");
}

// A file in the folder's place makes take return with no error, and the file's content stays
// untouched.
TEST_F(AutomaticCheck, LogFolderThatCannotBeMadeIsSilent) {
  std::ofstream(root_ / ".zindleapps") << "a file where the folder goes";
  take(std::unexpected(std::string("x")));
  EXPECT_EQ(base::files::read_all(root_ / ".zindleapps").value_or(""), "a file where the folder goes");
}

// A new update is stored and the tray is rebuilt once. update:ready is emitted with the
// update_json payload, and update_pending returns the same object.
TEST_F(AutomaticCheck, StoresRebuildsAndAnnounces) {
  take(PendingUpdate{"0.2.0", std::nullopt, std::nullopt});
  EXPECT_EQ(launcher_->pending_update.copy(), (PendingUpdate{"0.2.0", std::nullopt, std::nullopt}));
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(events(), std::vector<std::string>{R"(update:ready {"version":"0.2.0","notes":null,"date":null})"});
  EXPECT_EQ(base::json::write_compact(update_pending(*app_)), R"({"version":"0.2.0","notes":null,"date":null})");

  // Nothing newer later: the earlier update stays, nothing else happens.
  take(std::optional<PendingUpdate>{});
  EXPECT_TRUE(launcher_->pending_update.copy());
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(log(), "<missing>");
}

// The dismissed "0.2.0" matches "0.2.0\n" after trimming, and the blank version is never
// announced. Both are still stored and rebuild the tray, while update_pending returns null for
// them.
TEST_F(AutomaticCheck, DismissedOrBlankIsKeptButNotAnnounced) {
  launcher_->settings.value.dismissed_update = "0.2.0";
  for (const char* version : {"0.2.0\n", " \t"}) {
    take(PendingUpdate{version, "n", std::nullopt});
    EXPECT_EQ(launcher_->pending_update.copy()->version, version);
    EXPECT_TRUE(update_pending(*app_).is_null());
  }
  EXPECT_EQ(rebuilds_, 2);
  EXPECT_TRUE(events().empty());
  take(PendingUpdate{"0.2.1", "n", std::nullopt});
  EXPECT_EQ(events(), std::vector<std::string>{R"(update:ready {"version":"0.2.1","notes":"n","date":null})"});
}

TEST_F(AutomaticCheck, DismissTrimsSavesAndRebuilds) {
  // The version is trimmed of Unicode white space before it is stored, saved to launcher.json as
  // dismissedUpdate, and followed by one rebuild.
  ASSERT_TRUE(update_dismiss(*app_, " 0.2.0\xe3\x80\x80", refresh_));
  EXPECT_EQ(launcher_->settings.copy().dismissed_update, "0.2.0");
  EXPECT_EQ(rebuilds_, 1);
  auto saved = base::files::read_all(root_ / ".zindleapps" / "launcher.json").value_or("");
  EXPECT_NE(saved.find("\"dismissedUpdate\": \"0.2.0\""), std::string::npos) << saved;

  // A save that fails leaves memory and the tray alone.
  fs::remove_all(root_ / ".zindleapps");
  std::ofstream(root_ / ".zindleapps") << "in the way";
  auto failed = update_dismiss(*app_, "0.3.0", refresh_);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("The settings folder could not be made")) << failed.error();
  EXPECT_EQ(launcher_->settings.copy().dismissed_update, "0.2.0");
  EXPECT_EQ(rebuilds_, 1);
}

TEST_F(AutomaticCheck, CyclesCheckAtOnceThenSleepAfterEachCheck) {
  std::vector<std::string> steps;
  std::vector<UpdateCheck> script = {std::unexpected(std::string("offline")), std::optional<PendingUpdate>{},
                                     PendingUpdate{"0.2.0", std::nullopt, std::nullopt},
                                     std::unexpected(std::string("offline again"))};
  std::size_t next = 0;
  const Check check = [&]() -> UpdateCheck {
    steps.push_back("check");
    return script.at(next++);
  };
  const Sleep sleep = [&](std::chrono::seconds s) {
    steps.push_back("sleep " + std::to_string(s.count()));
    return next < script.size();
  };
  update_check_cycles(*app_, check, refresh_, sleep);
  EXPECT_EQ(steps, (std::vector<std::string>{"check", "sleep 14400", "check", "sleep 14400", "check", "sleep 14400",
                                             "check", "sleep 14400"}));
  EXPECT_EQ(log(), "update check failed: offline\nupdate check failed: offline again\n");
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(rebuilds_, 1);
}

TEST_F(AutomaticCheck, SleepStartsWhenTheCheckHasEnded) {
  // The log line of a cycle is written before its sleep begins.
  std::vector<std::string> seen_at_sleep;
  const Check check = [] { return UpdateCheck(std::unexpected(std::string("down"))); };
  int sleeps = 0;
  const Sleep sleep = [&](std::chrono::seconds) {
    seen_at_sleep.push_back(log());
    // The first sleep returns true and the second false, so exactly two cycles run.
    return ++sleeps < 2;
  };
  update_check_cycles(*app_, check, refresh_, sleep);
  EXPECT_EQ(seen_at_sleep, (std::vector<std::string>{"update check failed: down\n",
                                                     "update check failed: down\nupdate check failed: down\n"}));
}

}  // namespace
}  // namespace launcher
