// The account save, seed, comment and count commands through the real dispatcher, against
// the stand-in service.
#include <gmock/gmock.h>

#include "fixture.h"
#include "unit/base/service_stand_in.h"

namespace app {
namespace {

using ::testing::StartsWith;

// The stand-in's one account.
const std::string kToken = "verdle_5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed";
// What a social command answers once the token is gone: state signedOut, a message, and no social
// data.
const char* const kSignedOut =
    R"({"state":"signedOut","message":"Sign in with a verdle token in Settings to give seeds and comment.","social":null})";

class SocialCommands : public testing::LauncherFixture {
 protected:
  // Fails early when the shared service is not running.
  void SetUp() override {
    LauncherFixture::SetUp();
    ASSERT_SERVICE_RUNNING();
  }
  // The social commands go to `site`; manifests and counts to the stand-in.
  void start_with_site(const std::string& site) {
    // The site is set in the environment before start(). Afterwards the app's service address and
    // CA bundle point at the shared service, so counts and manifests go there.
    environment_ = environment_.with("VERDLE_LAUNCHER_SITE", site);
    ASSERT_TRUE(start());
    auto& service = stand_in::Service::shared();
    instance_.app->service = service.base();
    instance_.app->service_ca_bundle = service.certificate();
  }
  // The service serves as the site too, with a trailing slash.
  void start_with_the_stand_in() { start_with_site(stand_in::Service::shared().base() + "/"); }
};

TEST_F(SocialCommands, ArgumentsAreCheckedBeforeAnyStep) {
  start_with_the_stand_in();
  struct Case {
    const char* command;
    const char* args;
    const char* refusal;
  };
  // Each malformed argument is refused naming its field, and the bad token save writes no token
  // file.
  for (const Case& c : {
           Case{"social_counts", R"({"ids":"hello-notes"})", "invalid args `ids` for command `social_counts`: "},
           Case{"social_counts", R"({"ids":["a",1]})", "invalid args `ids` for command `social_counts`: "},
           Case{"verdle_comment", R"({"id":"hello-notes"})", "invalid args `text` for command `verdle_comment`: "},
           Case{"verdle_seed_toggle", R"({"id":null})", "invalid args `id` for command `verdle_seed_toggle`: "},
           Case{"verdle_account_save", R"({"token":5})", "invalid args `token` for command `verdle_account_save`: "},
       }) {
    auto reply = call(c.command, c.args);
    ASSERT_TRUE(reply->error().has_value()) << c.command << " " << c.args;
    EXPECT_THAT(*reply->error(), StartsWith("\"" + std::string(c.refusal))) << c.args;
  }
  EXPECT_EQ(home_file("verdle-token"), "<missing>");
}

TEST_F(SocialCommands, ASavedTokenIsUsedUntilTheServiceAnswers401) {
  start_with_the_stand_in();
  // A token sent with a leading space and a trailing newline is saved trimmed, with one newline
  // added.
  auto saved = call("verdle_account_save", ("{\"token\":\" " + kToken + "\\n\"}").c_str());
  EXPECT_EQ(saved->answer(), R"({"configured":true,"label":"Token saved"})") << saved->error().value_or("");
  EXPECT_EQ(home_file("verdle-token"), kToken + "\n");

  // An app no earlier run has given a seed.
  static int run = 0;
  // ++run gives each repeat in one process a new id, so the toggle counts 1 seed.
  const std::string id = "dispatched-seed-" + std::to_string(++run);
  auto seeded = call("verdle_seed_toggle", ("{\"id\":\"" + id + "\"}").c_str());
  EXPECT_EQ(seeded->answer(),
            R"({"state":"ok","message":null,"social":{"seeds":1,"mine":true,"comments":[],)"
            R"("stack":{"kind":"seeds","rows":[1],"count":1,"number":null,"words":"1 seed"}}})")
      << seeded->error().value_or("");

  // The service no longer knows the token: the launcher forgets it too.
  EXPECT_EQ(call("verdle_comment", R"({"id":"signed-out","text":"hi"})")->answer(), kSignedOut);
  // The 401 removed the token file.
  EXPECT_EQ(home_file("verdle-token"), "<missing>");
  EXPECT_EQ(call("verdle_account_status")->answer(), R"({"configured":false,"label":null})");

  // A token the service refuses is not saved.
  auto refused = call("verdle_account_save", R"({"token":"verdle_0123456789abcdef0123456789abcdef01234567"})");
  EXPECT_EQ(refused->error(), R"("That verdle token was not accepted.")");
  EXPECT_EQ(home_file("verdle-token"), "<missing>");
}

TEST_F(SocialCommands, CountsUseTheBuiltInAddressAndTheRestTheSite) {
  // The site is a dead port. Counts still answer because they use the service address, while
  // verdle_social cannot reach the site.
  stand_in::DeadPort dead;
  start_with_site(dead.base());
  // "Not-An-Id" is left out of the answer rather than refused.
  EXPECT_EQ(call("social_counts", R"({"ids":["tiny-chat","Not-An-Id"]})")->answer(),
            R"({"tiny-chat":{"seeds":3,"comments":0,)"
            R"("stack":{"kind":"seeds","rows":[3],"count":3,"number":null,"words":"3 seeds"}}})");
  EXPECT_EQ(call("verdle_social", R"({"id":"tiny-chat"})")->error(),
            R"("The verdle could not be reached. Check this computer's network.")");
  // An id with capitals is refused before any request is made.
  EXPECT_EQ(call("verdle_social", R"({"id":"Tiny"})")->error(), R"("Tiny is not an app id.")");
}

}  // namespace
}  // namespace app
