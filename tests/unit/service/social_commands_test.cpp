/*
 * Tests is_app_id and the three social commands read_social, toggle_seed and post_comment. Each
 * command returns a SocialOutcome holding either a view or a single error sentence. The tests fix
 * the order of the checks: being signed in (for seeds and comments), then the id, then the
 * comment's length, and only then the request. Service answers, 401s and the token file then
 * follow the same rules judge_reply applies.
 */
#include "service/social_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher_folder.h"

namespace service {
namespace {

using testing::kTestToken;
using testing::stand_in_site;

// Appended to the rejected id to form the expected sentence.
const std::string kNotAnId = " is not an app id.";

// This rule is stricter than valid_app_ids: the first character must be a lowercase letter, so
// "1a" and "-a" fail here.
TEST(SocialAppIds, ALetterFirstThenLettersDigitsAndHyphens) {
  for (const char* id : {"a", "hello-notes", "a1", "a-", "a--b", "z9-0"}) EXPECT_TRUE(is_app_id(id)) << id;
  for (const char* id : {"", "1a", "-a", "Hello", "heLlo", "a_b", "a.b", "a b", "a/b", "caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"}) {
    EXPECT_FALSE(is_app_id(id)) << id;
  }
}

class SocialCommands : public testing::LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    ASSERT_SERVICE_RUNNING();
  }
  void sign_in() { put_token_file(kTestToken + "\n"); }
  // Wraps a sentence as the error side of a SocialOutcome.
  static SocialOutcome sentence(const std::string& s) { return std::unexpected(s); }
};

TEST_F(SocialCommands, SignedOutComesBeforeTheIdForSeedsAndComments) {
  // Nothing listens there, so any request would show as a failure to reach it.
  stand_in::DeadPort dead;
  const Endpoint nowhere{dead.base(), {}};
  // With no token file, a bad id still gives the signed-out view, because being signed in is
  // checked first.
  EXPECT_EQ(toggle_seed(nowhere, dir_, "Bad_Id"), SocialOutcome(signed_out_view()));
  EXPECT_EQ(post_comment(nowhere, dir_, "Bad_Id", ""), SocialOutcome(signed_out_view()));
  // The conversation itself needs no token, so its id is judged first.
  EXPECT_EQ(read_social(nowhere, dir_, "Bad_Id"), sentence("Bad_Id" + kNotAnId));

  // Signed in, the id is judged before the comment's length.
  sign_in();
  // Once signed in, the id is judged, and the reply shows that the dead port was never contacted.
  EXPECT_EQ(toggle_seed(nowhere, dir_, "1up"), sentence("1up" + kNotAnId));
  EXPECT_EQ(post_comment(nowhere, dir_, "Bad_Id", ""), sentence("Bad_Id" + kNotAnId));
}

TEST_F(SocialCommands, TheConversationIsAskedForWithoutATokenToo) {
  // No token file is written here, yet the conversation is still read in full.
  auto view = read_social(stand_in_site(), dir_, "hello-notes");
  ASSERT_TRUE(view.has_value()) << view.error();
  ASSERT_TRUE(view->social.has_value());
  EXPECT_EQ(view->social->seeds, 12u);
  EXPECT_EQ(view->social->stack.kind, "heap");
  ASSERT_EQ(view->social->comments.size(), 2u);
  EXPECT_EQ(view->social->comments[1].author, (Author{std::nullopt, "Tomas Vell", std::nullopt}));

  // A token file of the wrong form is no token: nothing is sent, so a 401 turns nothing
  // away and the file stays.
  put_token_file("verdle_NOT-A-TOKEN\n");
  // The 401 comes back as signed out, but the unsent token is not removed.
  EXPECT_EQ(read_social(stand_in_site(), dir_, "signed-out"), SocialOutcome(signed_out_view()));
  EXPECT_EQ(token_file(), "verdle_NOT-A-TOKEN\n");
}

TEST_F(SocialCommands, ASeedIsGivenAndTakenBackByTheSameRequest) {
  sign_in();
  // Each call flips whether this user's seed is given, so the second identical call takes it back.
  auto given = toggle_seed(stand_in_site(), dir_, "seed-giving");
  ASSERT_TRUE(given.has_value()) << given.error();
  ASSERT_TRUE(given->social.has_value());
  EXPECT_TRUE(given->social->mine);
  EXPECT_EQ(given->social->seeds, 1u);
  EXPECT_EQ(given->social->stack, seed_pile(1));

  auto taken = toggle_seed(stand_in_site(), dir_, "seed-giving");
  ASSERT_TRUE(taken.has_value()) << taken.error();
  EXPECT_FALSE(taken->social->mine);
  EXPECT_EQ(taken->social->seeds, 0u);
}

// Whitespace at the ends, including the multibyte spaces in the second case, is trimmed, while
// inner runs are kept. Length is counted in characters, not bytes, so 1000 four-byte characters
// (4000 bytes) are accepted.
TEST_F(SocialCommands, ACommentIsSentTrimmedWithinItsLength) {
  sign_in();
  struct Case {
    std::string text;
    std::string sent;
  };
  const std::string four_bytes = "\xF0\x9F\x8C\xB1";  // a seedling, one character
  std::string thousand_wide;
  for (int i = 0; i < 1000; ++i) thousand_wide += four_bytes;
  for (const Case& c : {
           Case{"  Lovely little app. \n", "Lovely little app."},
           Case{"\xC2\xA0" "inside  kept\xE3\x80\x80", "inside  kept"},
           Case{std::string(1000, 'x'), std::string(1000, 'x')},
           Case{" " + thousand_wide + "\t", thousand_wide},
       }) {
    // An app of its own per case: the stand-in's comments pile up.
    const std::string id = "comment-" + std::to_string(c.sent.size());
    // The id comes from the trimmed length, which here gives 18, 12, 1000 and 4000, so every case
    // posts to a different app.
    auto view = post_comment(stand_in_site(), dir_, id, c.text);
    ASSERT_TRUE(view.has_value()) << view.error();
    ASSERT_EQ(view->state, SocialState::ok) << view->message.value_or("");
    ASSERT_FALSE(view->social->comments.empty());
    EXPECT_EQ(view->social->comments.back().text, c.sent);
  }

  // After trimming, an empty comment gets the same sentence as one that is too long. 1001
  // single-byte characters and 1001 four-byte characters are both refused.
  const SocialOutcome too_long_or_empty = refused_view(SocialState::error, "Write a comment of 1 to 1000 characters.");
  for (const std::string& text : {std::string("   "), std::string("\n\t\r\n"), std::string("\xE3\x80\x80"),
                                  std::string(1001, 'x'), thousand_wide + four_bytes}) {
    EXPECT_EQ(post_comment(stand_in_site(), dir_, "hello-notes", text), too_long_or_empty);
  }
}

TEST_F(SocialCommands, EveryServiceAnswerIsAView) {
  sign_in();
  // An unverified account and a missing app come back as refused views carrying the service's
  // message. A reply that cannot be read becomes a sentence, and none of these touch the token
  // file.
  EXPECT_EQ(post_comment(stand_in_site(), dir_, "unverified", "hi"),
            SocialOutcome(refused_view(SocialState::unverified, "Comments need a verified Zindle on your verdle account.")));
  EXPECT_EQ(toggle_seed(stand_in_site(), dir_, "missing-app"),
            SocialOutcome(refused_view(SocialState::error, "There is no missing-app in the catalog.")));
  EXPECT_EQ(read_social(stand_in_site(), dir_, "not-json"),
            sentence("The verdle answered in a shape this launcher cannot read."));
  EXPECT_EQ(token_file(), kTestToken + "\n");

  // A 401 to a seed signs out; the next seed is refused on this side.
  EXPECT_EQ(toggle_seed(stand_in_site(), dir_, "signed-out"), SocialOutcome(signed_out_view()));
  EXPECT_EQ(token_file(), "<missing>");
  stand_in::DeadPort dead;
  // The file is gone, so this seed is refused on this side as signed out before the dead port is
  // ever tried.
  EXPECT_EQ(toggle_seed(Endpoint{dead.base(), {}}, dir_, "hello-notes"), SocialOutcome(signed_out_view()));
}

}  // namespace
}  // namespace service
