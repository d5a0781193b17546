#include "launcher/update_install.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/json.h"
#include "unit/base/minisign_signer.h"
#include "unit/base/service_stand_in.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The fraction is the bytes so far over the total, capped at 1.0. With no total, or a total of 0,
// there is no fraction. For a length learned late, the 500 earlier bytes still count: (500 + 250)
// / 1000 = 0.75.
TEST(UpdateDownloadProgress, FractionsOfTheAnnouncedLength) {
  struct Piece {
    std::uint64_t size;
    std::optional<std::uint64_t> total;
    std::optional<double> fraction;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
  };
  const Case cases[] = {
      {"400, 400 and 200 of 1000", {{400, 1000, 0.4}, {400, 1000, 0.8}, {200, 1000, 1.0}}},
      {"no length", {{400, std::nullopt, std::nullopt}, {600, std::nullopt, std::nullopt}}},
      {"a length of 0", {{10, 0, std::nullopt}}},
      {"more than announced", {{600, 1000, 0.6}, {600, 1000, 1.0}, {1, 1000, 1.0}}},
      {"a length learned late", {{500, std::nullopt, std::nullopt}, {250, 1000, 0.75}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadProgress progress;
    for (const auto& p : c.pieces) EXPECT_EQ(progress.piece(p.size, p.total), p.fraction);
  }
  // The event's payload: a finished download reads 1.0, not 1.
  EXPECT_EQ(base::json::Ordered(1.0).dump(), "1.0");
  EXPECT_EQ(base::json::Ordered(0.4).dump(), "0.4");
}

// The version must appear as a whole "version:<v>" word, and the wanted version is trimmed.
// "0.2.01" fails, so a prefix match is not enough, and "xversion:" fails because the key must
// start a word.
TEST(UpdateTrustedComment, NamesTheVersionAsOneWord) {
  EXPECT_TRUE(names_version("timestamp:1 file:x version:0.2.0", "0.2.0"));
  EXPECT_TRUE(names_version("version:0.2.0", " 0.2.0 "));
  EXPECT_FALSE(names_version("version:0.2.0-rc.1", "0.2.0"));
  EXPECT_FALSE(names_version("version:0.2.01", "0.2.0"));
  EXPECT_FALSE(names_version("xversion:0.2.0", "0.2.0"));
  EXPECT_FALSE(names_version("0.2.0", "0.2.0"));
  EXPECT_FALSE(names_version("", "0.2.0"));
}

// The record is written to a .part file and then moved into place, so a reader never sees half of
// it.
constexpr std::string_view installer =
    "#!/bin/sh\n"
    "printf '%s\\n' \"$@\" > \"$VERDLE_INSTALLER_RECORD.part\" && mv \"$VERDLE_INSTALLER_RECORD.part\" "
    "\"$VERDLE_INSTALLER_RECORD\"\n";

class UpdateInstallTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_SERVICE_RUNNING();
    ASSERT_SIGNER_READY(signer_);
    ASSERT_SIGNER_READY(stranger_);
    // Two signatures of the same script: one names 0.2.0, and the other claims 0.1.9 for the
    // other-version case.
    ASSERT_TRUE(signer_.sign("installer.sh", installer, "installer.sh.minisig", "version:0.2.0 file:installer.sh"));
    ASSERT_TRUE(signer_.sign("installer.sh", installer, "other-version.minisig", "version:0.1.9 file:installer.sh"));
    record_ = signer_.folder() / "ran";
    temp_root_ = signer_.folder() / "temp";
    fs::create_directories(temp_root_);
  }

  std::string feed(std::string_view query) const {
    return stand_in::Service::shared().base() + "/launcher/latest.json?" + std::string(query);
  }
  std::string signed_feed(std::string_view which) const {
    return feed("feed=signed&dir=" + signer_.folder().string() + "&case=" + std::string(which));
  }

  InstallSetup setup(std::string configured, std::optional<const char*> feed_variable = std::nullopt) {
    InstallSetup s;
    s.configured_feed = std::move(configured);
    // The feed variable is removed so the test's own environment cannot redirect the feed, and the
    // record path is added for the script.
    s.environment = base::env::Environment::of_process()
                        .without("VERDLE_LAUNCHER_UPDATE_FEED")
                        .with("VERDLE_INSTALLER_RECORD", record_.string());
    if (feed_variable) s.environment = s.environment.with("VERDLE_LAUNCHER_UPDATE_FEED", *feed_variable);
    s.ca_bundle = stand_in::Service::shared().certificate();
    s.public_key = signer_.public_key();
    s.own_version = "0.1.5";
    s.progress = [this](double f) { events_.push_back(f); };
    // The installer's end is awaited here instead of ending the test.
    s.end_process = [this](pid_t pid) {
      int status = 0;
      // ended_ becomes true only if the installer exits normally with status 0. It stays empty
      // when no process was ever handed over.
      ended_ = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    s.temp_root = temp_root_;
    return s;
  }

  // An empty temp_root means no download folder was made.
  bool nothing_written() const { return fs::is_empty(temp_root_); }

  stand_in::Signer signer_;
  stand_in::Signer stranger_;
  fs::path record_;
  fs::path temp_root_;
  std::vector<double> events_;
  std::optional<bool> ended_;
};

TEST_F(UpdateInstallTest, StartsTheVerifiedInstallerPassivelyThenEnds) {
  auto installed = install_update(setup(signed_feed("good")));
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_EQ(ended_, true);
  EXPECT_EQ(signer_.read("ran"), "--passive\n");

  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back(), 1.0);
  // Progress must rise strictly with every event.
  for (std::size_t i = 1; i < events_.size(); ++i) EXPECT_LT(events_[i - 1], events_[i]);

  // Written whole, runnable by us alone, in a folder of its own.
  std::vector<fs::path> folders(fs::directory_iterator(temp_root_), fs::directory_iterator{});
  ASSERT_EQ(folders.size(), 1u);
  struct stat folder_stat{}, file_stat{};
  ASSERT_EQ(::stat(folders[0].c_str(), &folder_stat), 0);
  ASSERT_EQ(::stat((folders[0] / "verdle-launcher-installer").c_str(), &file_stat), 0);
  EXPECT_EQ(folder_stat.st_mode & 0777, 0700u);
  EXPECT_EQ(file_stat.st_mode & 0777, 0700u);
  EXPECT_EQ(base::files::read_all(folders[0] / "verdle-launcher-installer"), std::string(installer));
}

TEST_F(UpdateInstallTest, UnannouncedOrOverlongDownloadsStillInstall) {
  // The "no-length" download has no announced total, so no progress events are sent.
  auto installed = install_update(setup(signed_feed("no-length")));
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(ended_, true);
  EXPECT_EQ(signer_.read("ran"), "--passive\n");

  // The record and ended_ are reset so the second install cannot pass on the first one's results.
  fs::remove(record_);
  ended_.reset();
  // The "longer" download sends more bytes than announced, and its fractions stay capped at 1.0.
  installed = install_update(setup(signed_feed("longer")));
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_FALSE(events_.empty());
  for (double e : events_) EXPECT_LE(e, 1.0);
  EXPECT_EQ(events_.back(), 1.0);
  EXPECT_EQ(ended_, true);
  EXPECT_EQ(signer_.read("ran"), "--passive\n");
}

// Every refusal must leave no process, no record and an empty temp_root, so checks happen before
// anything is written or started. The broken-feed case matches only a prefix because the parser's
// detail follows it.
TEST_F(UpdateInstallTest, RefusesBeforeAnythingIsStarted) {
  struct Case {
    const char* name;
    std::string feed;
    std::string key;  // empty: the signer's
    std::string failure;
  };
  const Case cases[] = {
      {"nothing newer", feed("feed=same"), "", "This is already the newest launcher."},
      {"tampered download", signed_feed("tampered"), "",
       "The update could not be installed: the signature does not match the file"},
      {"an older release's signature", signed_feed("other-version"), "",
       "The update could not be installed: the signature is for another version than 0.2.0"},
      {"another key", signed_feed("good"), stranger_.public_key(),
       "The update could not be installed: the signature was made with another key"},
      {"a broken feed", feed("feed=malformed"), "", "The verdle could not be asked about updates: "},
      {"a failing feed", feed("feed=error"), "",
       "The verdle could not be asked about updates: Could not fetch a valid release JSON from the remote"},
      {"no key at all", signed_feed("good"), "!", "The update public key is not Base64."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = setup(c.feed);
    if (!c.key.empty()) s.public_key = c.key;
    auto installed = install_update(s);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with(c.failure)) << installed.error();
    EXPECT_FALSE(ended_.has_value());
    EXPECT_FALSE(fs::exists(record_));
    EXPECT_TRUE(nothing_written());
  }
}

// A set feed variable replaces the configured URL and is validated before any fetch, so no
// progress events appear.
TEST_F(UpdateInstallTest, TheFeedVariableIsCheckedBeforeAnythingIsFetched) {
  auto installed = install_update(setup(signed_feed("good"), "http://127.0.0.1:1/latest.json"));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  installed = install_update(setup(signed_feed("good"), "  not a url "));
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("VERDLE_LAUNCHER_UPDATE_FEED is not a URL: ")) << installed.error();
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(record_));
}

}  // namespace
}  // namespace launcher
