#include <gtest/gtest.h>

#include "fixture.h"
#include "unit/base/service_stand_in.h"

namespace app::testing {
namespace {

// The answer a "newer" feed must give, echoed unchanged by update_look and sent as the
// update:ready payload.
constexpr const char* newer = R"({"version":"0.2.0","notes":"Faster start.\nA new tray.","date":"2026-10-01 9:30:00.0 +00:00:00"})";

class UpdateCommands : public LauncherFixture {
 protected:
  void start_with_feed(const char* which) {
    ASSERT_TRUE(start());
    feed(which);
  }
  void feed(const char* which) {
    auto& service = stand_in::Service::shared();
    instance_.app->update_feed = service.base() + "/launcher/latest.json?feed=" + which;
    instance_.app->update_ca_bundle = service.certificate();
  }
  std::string answer(const char* cmd, const char* args = "{}") {
    auto reply = call(cmd, args);
    EXPECT_TRUE(reply->answer()) << cmd << ": " << reply->error().value_or("no answer");
    // On a rejection the placeholder makes the caller's comparison fail with a readable value.
    return reply->answer().value_or("<rejected>");
  }
  std::string rejection(const char* cmd, const char* args = "{}") {
    auto reply = call(cmd, args);
    EXPECT_TRUE(reply->error()) << cmd << " answered " << reply->answer().value_or("nothing");
    return reply->error().value_or("<answered>");
  }
  std::vector<std::string> ready_events() {
    std::vector<std::string> out;
    for (const auto& e : shell_->emitted()) {
      if (e.event == "update:ready") out.push_back(e.payload);
    }
    return out;
  }
  // The launcher's own pending update, which stays even while update_pending hides a dismissed
  // version.
  std::optional<core::PendingUpdate> pending() { return instance_.launcher->pending_update.copy(); }
};

TEST_F(UpdateCommands, LookFindsAnnouncesAndPendingOffersIt) {
  ASSERT_SERVICE_RUNNING();
  start_with_feed("newer");
  EXPECT_EQ(answer("update_pending"), "null");
  EXPECT_EQ(answer("update_look"), newer);
  EXPECT_EQ(ready_events(), std::vector<std::string>{newer});
  EXPECT_EQ(answer("update_pending"), newer);
  // A look asked for by hand writes no launcher.log.
  EXPECT_EQ(home_file("launcher.log"), "<missing>");
}

TEST_F(UpdateCommands, DismissHidesOnlyThatVersionUntilLookedForByHand) {
  ASSERT_SERVICE_RUNNING();
  start_with_feed("newer");
  ASSERT_EQ(answer("update_look"), newer);
  // Spaces around the version are trimmed before it is saved.
  EXPECT_EQ(answer("update_dismiss", R"({"version":" 0.2.0 "})"), "null");
  EXPECT_NE(home_file("launcher.json").find(R"("dismissedUpdate": "0.2.0")"), std::string::npos);
  EXPECT_EQ(answer("update_pending"), "null");
  ASSERT_TRUE(pending());  // the tray keeps offering it

  // Found again by hand: the dismissal goes, in memory and on disk.
  EXPECT_EQ(answer("update_look"), newer);
  EXPECT_EQ(ready_events().size(), 2u);
  EXPECT_FALSE(instance_.launcher->settings.copy().dismissed_update);
  EXPECT_NE(home_file("launcher.json").find(R"("dismissedUpdate": null)"), std::string::npos)
      << home_file("launcher.json");
  EXPECT_EQ(answer("update_pending"), newer);
}

TEST_F(UpdateCommands, DismissNeedsAVersion) {
  ASSERT_TRUE(start());
  EXPECT_EQ(rejection("update_dismiss"),
            "\"invalid args `version` for command `update_dismiss`: command update_dismiss missing required key version\"");
}

TEST_F(UpdateCommands, LookWithNothingNewerEmptiesThePending) {
  ASSERT_SERVICE_RUNNING();
  start_with_feed("newer");
  ASSERT_EQ(answer("update_look"), newer);
  feed("same");
  // With nothing newer, the look answers null and clears the pending update without sending a new
  // event.
  EXPECT_EQ(answer("update_look"), "null");
  EXPECT_FALSE(pending());
  EXPECT_EQ(ready_events().size(), 1u);
}

TEST_F(UpdateCommands, LookWithoutNotesOrDateAnswersNulls) {
  ASSERT_SERVICE_RUNNING();
  start_with_feed("bare");
  const std::string bare = R"({"version":"0.2.0","notes":null,"date":null})";
  EXPECT_EQ(answer("update_look"), bare);
  EXPECT_EQ(ready_events(), std::vector<std::string>{bare});
}

TEST_F(UpdateCommands, LookFailureRejectsAndChangesNothing) {
  ASSERT_SERVICE_RUNNING();
  start_with_feed("newer");
  ASSERT_EQ(answer("update_look"), newer);
  feed("error");
  // Neither a failed fetch nor an unreadable feed touches the pending update or sends an event.
  EXPECT_EQ(rejection("update_look"), "\"Could not fetch a valid release JSON from the remote\"");
  feed("malformed");
  EXPECT_TRUE(rejection("update_look").starts_with("\"The update feed could not be read: "));
  EXPECT_TRUE(pending());
  EXPECT_EQ(ready_events().size(), 1u);
  EXPECT_EQ(home_file("launcher.log"), "<missing>");  // only automatic checks log
}

TEST_F(UpdateCommands, LookAndInstallRefuseAPlainHttpOverride) {
  // The feed override comes from the environment, and a plain http one is refused before any
  // fetch.
  environment_ = environment_.with("VERDLE_LAUNCHER_UPDATE_FEED", "http://127.0.0.1:1/latest.json");
  ASSERT_TRUE(start());
  const std::string refused = "\"The configured updater endpoint must use a secure protocol like `https`.\"";
  EXPECT_EQ(rejection("update_look"), refused);
  // A pending update does not let the install past it either.
  instance_.launcher->pending_update.set(core::PendingUpdate{"0.2.0", std::nullopt, std::nullopt});
  EXPECT_EQ(rejection("update_install"), refused);
  EXPECT_TRUE(pending());
}

TEST_F(UpdateCommands, InstallWorksFromItsOwnCheckAndLeavesThePendingUpdate) {
  ASSERT_SERVICE_RUNNING();
  start_with_feed("newer");
  ASSERT_EQ(answer("update_look"), newer);
  feed("same");
  // Install checks the feed itself, so the "same" feed refuses it even though an earlier look left
  // 0.2.0 pending, and no progress is reported.
  EXPECT_EQ(rejection("update_install"), "\"This is already the newest launcher.\"");
  ASSERT_TRUE(pending());
  EXPECT_EQ(pending()->version, "0.2.0");
  for (const auto& e : shell_->emitted()) EXPECT_NE(e.event, "update:progress");
}

}  // namespace
}  // namespace app::testing
