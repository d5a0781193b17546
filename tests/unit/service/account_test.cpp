/*
 * Tests account_save, which checks a pasted token's form, has the service check it, and writes it
 * to verdle-token in the launcher's folder only once it is accepted. The fixture gives each test
 * its own home folder and requires the local test service to be running.
 */
#include "service/account.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "launcher_folder.h"

namespace service {
namespace {

using testing::kOtherToken;
using testing::kTestToken;
using testing::stand_in_site;

// The stand-in answers the account check with the status a token of this form names.
std::string status_token(int status) { return "verdle_" + std::to_string(status) + std::string(37, '0'); }

class AccountSave : public testing::LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    ASSERT_SERVICE_RUNNING();
  }
  // Saves against the shared test service, into this test's folder.
  AccountOutcome save(std::string_view pasted) { return account_save(stand_in_site(), dir_, pasted); }
};

TEST_F(AccountSave, AKnownTokenIsSavedTrimmed) {
  // The launcher's folder does not exist yet.
  auto saved = save(" \t" + kTestToken + "\r\n");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, saved_token_status());
  EXPECT_EQ(token_file(), kTestToken + "\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "verdle-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Any 2xx will do, whatever its body.
  ASSERT_TRUE(save(status_token(200)).has_value());
  EXPECT_EQ(token_file(), status_token(200) + "\n");
}

TEST_F(AccountSave, ATokenOfTheWrongFormIsRefusedBeforeAnyRequest) {
  // Nothing listens there: a request would be told the verdle cannot be reached.
  stand_in::DeadPort dead;
  // The form is verdle_ and exactly 40 lowercase characters: 39, 41, capitals, another prefix and
  // a Bearer prefix fail. Each gets the same sentence, not the unreachable one, so no request was
  // made.
  for (const std::string& pasted :
       {std::string(), std::string("  "), std::string("verdle_") + std::string(39, 'a'), std::string("verdle_") + std::string(41, 'a'),
        std::string("verdle_") + std::string(40, 'A'), std::string("zindle_") + std::string(40, 'a'),
        "Bearer " + kTestToken}) {
    auto saved = account_save(Endpoint{dead.base(), {}}, dir_, pasted);
    EXPECT_EQ(saved, AccountOutcome(std::unexpected(std::string("Paste the verdle_ token from your verdle account."))))
        << pasted;
  }
  // Nothing was written.
  EXPECT_EQ(token_file(), "<missing>");
}

TEST_F(AccountSave, ARefusedCheckLeavesTheSavedTokenAlone) {
  put_token_file(kTestToken + "\n");
  struct Case {
    std::string token;
    std::string sentence;
  };
  for (const Case& c : {
           Case{kOtherToken, "That verdle token was not accepted."},
           Case{status_token(403), "The verdle could not check that token (403)."},
           Case{status_token(404), "The verdle could not check that token (404)."},
           Case{status_token(429), "The verdle could not check that token (429)."},
           Case{status_token(500), "The verdle could not check that token (500)."},
       }) {
    // An unknown token and each failing status get their own sentence, the status in brackets, and
    // the earlier token stays in the file.
    EXPECT_EQ(save(c.token), AccountOutcome(std::unexpected(c.sentence))) << c.token;
    EXPECT_EQ(token_file(), kTestToken + "\n");
  }
  stand_in::DeadPort dead;
  // An unreachable service is reported apart from a refusal, and it too leaves the file untouched.
  EXPECT_EQ(account_save(Endpoint{dead.base(), {}}, dir_, kOtherToken),
            AccountOutcome(std::unexpected(std::string("The verdle could not be reached. Check this computer's network."))));
  EXPECT_EQ(token_file(), kTestToken + "\n");
}

TEST_F(AccountSave, AFolderThatCannotBeMadeIsSaid) {
  // A file where the launcher's folder should be.
  std::ofstream(dir_) << "in the way";
  auto saved = save(kTestToken);
  ASSERT_FALSE(saved.has_value());
  // Only the opening of the sentence is fixed; the text after the colon is not checked.
  EXPECT_TRUE(saved.error().starts_with("The settings folder could not be made: ")) << saved.error();
}

}  // namespace
}  // namespace service
