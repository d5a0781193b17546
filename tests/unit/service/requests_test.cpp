/*
 * Tests how a service answer becomes what the launcher shows. kept_retry_after picks which
 * Retry-After value to keep, retry_after_message words it, and status_words names a status.
 * judge_reply maps a status, a body and the sent token to a view or an error sentence, and on a
 * 401 may remove the token file. social_request is then exercised end to end against
 * stand_in_site(). The fixtures build on LauncherFolder, whose dir_, put_token_file and token_file
 * hold the token file between calls. The request fixture also requires the service to be running.
 */
#include "service/requests.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher_folder.h"

namespace service {
namespace {

using testing::kOtherToken;
using testing::kTestToken;
using testing::stand_in_site;

// Values under 120 stay in seconds. From 120 on they become minutes rounded up, so 121 gives 3 and
// 3601 gives 61. For the largest uint64, 18446744073709551615 / 60 is 307445734561825860 with
// remainder 15, so it rounds up to ...861 without overflowing. One leading '+' and leading zeros
// are accepted. Anything else, including values past uint64, signs, fractions, trailing spaces and
// dates, is echoed as "Try again after X.". With no header the wait is one hour.
TEST(RetryAfter, TheWaitInWords) {
  struct Case {
    std::optional<std::string> kept;
    const char* words;
  };
  for (const Case& c : {
           Case{std::nullopt, "Try again in one hour."},
           Case{"0", "Try again in 0 seconds."},
           Case{"45", "Try again in 45 seconds."},
           Case{"119", "Try again in 119 seconds."},
           Case{"+30", "Try again in 30 seconds."},
           Case{"0045", "Try again in 45 seconds."},
           Case{"120", "Try again in 2 minutes."},
           Case{"121", "Try again in 3 minutes."},
           Case{"3600", "Try again in 60 minutes."},
           Case{"3601", "Try again in 61 minutes."},
           Case{"18446744073709551615", "Try again in 307445734561825861 minutes."},
           Case{"20000000000000000000", "Try again after 20000000000000000000."},
           Case{"18446744073709551616", "Try again after 18446744073709551616."},
           Case{"+", "Try again after +."},
           Case{"++5", "Try again after ++5."},
           Case{"-5", "Try again after -5."},
           Case{"1.5", "Try again after 1.5."},
           Case{"", "Try again after ."},
           Case{"5 ", "Try again after 5 ."},
           Case{"Wed, 21 Oct 2026 07:28:00 GMT", "Try again after Wed, 21 Oct 2026 07:28:00 GMT."},
       }) {
    EXPECT_EQ(retry_after_message(c.kept), c.words) << c.kept.value_or("(none)");
  }
}

// Header names match in any case and the first match is kept even when a later one differs. An
// empty value and a tab are kept. A control byte, DEL or any non-ASCII byte makes the value not
// kept at all.
TEST(RetryAfter, OnlyAVisibleFirstHeaderIsKept) {
  // Builds a Response whose only content is the given headers, so only header selection is under
  // test.
  auto kept = [](std::vector<base::http::Header> headers) {
    base::http::Response r;
    r.headers = std::move(headers);
    return kept_retry_after(r);
  };
  EXPECT_EQ(kept({{"retry-after", "30"}, {"Retry-After", "99"}}), "30");
  EXPECT_EQ(kept({{"Retry-After", "Wed,\t21 Oct"}}), "Wed,\t21 Oct");
  EXPECT_EQ(kept({{"Retry-After", ""}}), "");
  EXPECT_EQ(kept({{"Retry-After", "3\x01"}}), std::nullopt);
  EXPECT_EQ(kept({{"Retry-After", "caf\xC3\xA9"}}), std::nullopt);
  EXPECT_EQ(kept({{"Retry-After", "3\x7F"}}), std::nullopt);
  EXPECT_EQ(kept({}), std::nullopt);
}

// Only codes with a standard phrase get one. Nearby codes such as 306, 419, 509 and 599 get the
// "<unknown status code>" marker instead of a guessed phrase.
TEST(StatusWords, StandardPhrasesOnlyForTheirCodes) {
  struct Case {
    long status;
    const char* words;
  };
  for (const Case& c : {
           Case{500, "500 Internal Server Error"}, Case{404, "404 Not Found"},
           Case{203, "203 Non Authoritative Information"}, Case{413, "413 Payload Too Large"},
           Case{414, "414 URI Too Long"}, Case{416, "416 Range Not Satisfiable"}, Case{418, "418 I'm a teapot"},
           Case{422, "422 Unprocessable Entity"}, Case{425, "425 Too Early"}, Case{451, "451 Unavailable For Legal Reasons"},
           Case{511, "511 Network Authentication Required"}, Case{306, "306 <unknown status code>"},
           Case{419, "419 <unknown status code>"}, Case{509, "509 <unknown status code>"},
           Case{599, "599 <unknown status code>"},
       }) {
    EXPECT_EQ(status_words(c.status), c.words);
  }
}

// Each test gets its own folder in dir_, so a token file written by one case cannot reach another
// test.
class ReplyJudging : public testing::LauncherFolder {};

// A 403 and a 429 get fixed states whatever the body says, and a 429 is worded from the kept
// Retry-After. For other statuses, a JSON object whose "error" is a string supplies the message,
// and an empty string is kept as empty. A body that is not JSON, or an "error" that is not a
// string, falls back to the sentence built from status_words.
TEST_F(ReplyJudging, EachStatusItsView) {
  struct Case {
    long status;
    std::optional<std::string> retry_after;
    std::string text;
    std::optional<std::string> token;
    SocialState state;
    std::string message;
  };
  // The other token appears twice in this error text. The expected message has both copies
  // replaced by a placeholder, so the token never reaches the view.
  const std::string leak = R"({"error": "No )" + kOtherToken + " for you, " + kOtherToken + R"(."})";
  for (const Case& c : {
           Case{403, std::nullopt, "{}", kOtherToken, SocialState::unverified,
                "Comments need a verified Zindle on your verdle account."},
           Case{429, "45", "{}", std::nullopt, SocialState::rate_limited, "Try again in 45 seconds."},
           Case{429, std::nullopt, "{}", std::nullopt, SocialState::rate_limited, "Try again in one hour."},
           Case{500, std::nullopt, R"({"error": "The seeds are resting."})", std::nullopt, SocialState::error,
                "The seeds are resting."},
           Case{500, std::nullopt, "<!doctype html>", std::nullopt, SocialState::error,
                "The verdle answered 500 Internal Server Error."},
           Case{404, std::nullopt, leak, kOtherToken, SocialState::error, "No [verdle token] for you, [verdle token]."},
           Case{404, std::nullopt, R"({"error": ""})", std::nullopt, SocialState::error, ""},
           Case{404, std::nullopt, R"({"error": 5})", std::nullopt, SocialState::error, "The verdle answered 404 Not Found."},
           Case{302, std::nullopt, "", std::nullopt, SocialState::error, "The verdle answered 302 Found."},
           Case{599, std::nullopt, "", std::nullopt, SocialState::error, "The verdle answered 599 <unknown status code>."},
       }) {
    // The file is rewritten before every case so that the check after judge_reply compares against
    // known content.
    put_token_file(kOtherToken + "\n");
    auto view = judge_reply(dir_, c.status, c.retry_after, c.text, c.token);
    ASSERT_TRUE(view.has_value()) << c.status << " " << view.error();
    EXPECT_EQ(*view, refused_view(c.state, c.message)) << c.status << " " << c.text;
    // Only a 401 touches the token file.
    EXPECT_EQ(token_file(), kOtherToken + "\n") << c.status;
  }
}

// A success status still needs a body that reads as a view. For a 204, an empty body, HTML, null
// or a negative seed count all give the same error sentence rather than an ok view.
TEST_F(ReplyJudging, SuccessNeedsAReadableReply) {
  auto ok = judge_reply(dir_, 201, std::nullopt, R"({"seeds": 3, "mine": true})", std::nullopt);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, ok_view(VerdleView{3, std::nullopt, true, {}}));
  for (const char* text : {"", "<html>", "null", R"({"seeds": -1})"}) {
    auto view = judge_reply(dir_, 204, std::nullopt, text, std::nullopt);
    ASSERT_FALSE(view.has_value()) << text;
    EXPECT_EQ(view.error(), "The verdle answered in a shape this launcher cannot read.");
  }
}

// Every 401 gives the signed-out view. The file is removed only when its content, trimmed of
// surrounding whitespace and CRLF, equals the token that was sent. token_file reports "<missing>"
// when there is no file, and a missing file stays missing.
TEST_F(ReplyJudging, A401RemovesOnlyTheTokenItTurnedAway) {
  struct Case {
    std::optional<std::string> on_file;  // none: no file
    std::optional<std::string> sent;
    std::string after;
  };
  for (const Case& c : {
           Case{kTestToken + "\n", kTestToken, "<missing>"},
           Case{" " + kTestToken + "\r\n", kTestToken, "<missing>"},
           // Saved while the refused request was on its way.
           Case{kOtherToken + "\n", kTestToken, kOtherToken + "\n"},
           // Nothing was turned away.
           Case{kOtherToken + "\n", std::nullopt, kOtherToken + "\n"},
           Case{"not a token\n", std::nullopt, "not a token\n"},
           Case{"not a token\n", kTestToken, "not a token\n"},
           Case{std::nullopt, kTestToken, "<missing>"},
       }) {
    // The file is removed first so that a case with no on_file really starts without one, whatever
    // the previous case left.
    std::filesystem::remove(dir_ / "verdle-token");
    if (c.on_file) put_token_file(*c.on_file);
    EXPECT_EQ(judge_reply(dir_, 401, std::nullopt, "{}", c.sent), SocialOutcome(signed_out_view()));
    EXPECT_EQ(token_file(), c.after) << c.on_file.value_or("(no file)") << " / " << c.sent.value_or("(none sent)");
  }
}

class SocialRequests : public testing::LauncherFolder {
 protected:
  void SetUp() override {
    LauncherFolder::SetUp();
    ASSERT_SERVICE_RUNNING();
  }

  // Sends a GET with no body to the social path for id, carrying the token only when one is given.
  SocialOutcome get(const std::string& id, const std::optional<std::string>& token) {
    return social_request(stand_in_site(), dir_, "GET", "/api/seeds/" + id + "/social", token, std::nullopt);
  }
  // The texts of the view's comments, in order.
  static std::vector<std::string> texts(const SocialOutcome& view) {
    // An error outcome, or a view without a social part, gives an empty list rather than failing.
    std::vector<std::string> out;
    if (view && view->social) {
      for (const auto& c : view->social->comments) out.push_back(c.text);
    }
    return out;
  }
};

TEST_F(SocialRequests, TheTokenGoesOnlyInItsHeaderWithTheLauncherAgent) {
  // The "who-asks" app answers with comments holding the Authorization value and then the
  // User-Agent value it received, so their texts show exactly what was sent.
  EXPECT_EQ(texts(get("who-asks", kTestToken)),
            (std::vector<std::string>{"Bearer " + kTestToken, "zindleapp-verdle-launcher/0.1.5"}));
  // No token: no Authorization header at all.
  EXPECT_EQ(texts(get("who-asks", std::nullopt)), (std::vector<std::string>{"", "zindleapp-verdle-launcher/0.1.5"}));
}

TEST_F(SocialRequests, RepliesAreDecodedByTheirLabelOrTheirMark) {
  // One reply is labelled Latin-1 and the other carries a UTF-16 byte-order mark. Both must arrive
  // in the comment text as UTF-8.
  EXPECT_EQ(texts(get("latin1", std::nullopt)), std::vector<std::string>{"Caf\xC3\xA9 \xE2\x82\xAC"});
  EXPECT_EQ(texts(get("utf16-bom", std::nullopt)), std::vector<std::string>{"\xC3\xA9t\xC3\xA9"});
}

TEST_F(SocialRequests, TheServiceAnswersBecomeViews) {
  // The refused token appears twice in the service's error, and both copies are masked in the
  // view's message.
  auto hidden = get("leaky-error", kTestToken);
  ASSERT_TRUE(hidden.has_value()) << hidden.error();
  EXPECT_EQ(hidden->message, "The token [verdle token] was refused; [verdle token] is not on file.");

  EXPECT_EQ(get("rate-limited", std::nullopt), SocialOutcome(refused_view(SocialState::rate_limited, "Try again in 61 minutes.")));
  EXPECT_EQ(get("rate-limited-date", std::nullopt),
            SocialOutcome(refused_view(SocialState::rate_limited, "Try again after Wed, 21 Oct 2026 07:28:00 GMT.")));
  EXPECT_EQ(get("server-error", std::nullopt),
            SocialOutcome(refused_view(SocialState::error, "The verdle answered 500 Internal Server Error.")));
  // A reply without a readable body is an error sentence, not a view.
  EXPECT_EQ(get("no-content", std::nullopt),
            SocialOutcome(std::unexpected(std::string("The verdle answered in a shape this launcher cannot read."))));
}

// A 401 acts on the token file only when its body can be read. An unreadable one gives an error
// sentence and leaves the file, while a readable one signs out and removes it.
TEST_F(SocialRequests, AnUnreadable401LeavesTheTokenAndARead401RemovesIt) {
  put_token_file(kTestToken + "\n");
  EXPECT_EQ(get("broken-401", kTestToken),
            SocialOutcome(std::unexpected(std::string("The verdle answered, but its answer could not be read."))));
  EXPECT_EQ(token_file(), kTestToken + "\n");

  EXPECT_EQ(get("signed-out", kTestToken), SocialOutcome(signed_out_view()));
  EXPECT_EQ(token_file(), "<missing>");
}

TEST_F(SocialRequests, A401ToATokenReplacedSinceKeepsTheNewOne) {
  // The request still carries the old token; the service knows only the one saved since.
  put_token_file(kTestToken + "\n");
  EXPECT_EQ(get("hello-notes", kOtherToken), SocialOutcome(signed_out_view()));
  EXPECT_EQ(token_file(), kTestToken + "\n");
}

// A dead port, an empty base, a scheme with no host and a non-HTTP scheme all collapse into one
// unreachable sentence.
TEST_F(SocialRequests, NoReplyIsOneSentenceAndABadTokenSendsNothing) {
  stand_in::DeadPort dead;
  const std::string unreachable = "The verdle could not be reached. Check this computer's network.";
  for (const std::string& base : {dead.base(), std::string(), std::string("https://"), std::string("ftp://127.0.0.1")}) {
    auto view = social_request(Endpoint{base, {}}, dir_, "GET", "/api/seeds/a/social", std::nullopt, std::nullopt);
    EXPECT_EQ(view, SocialOutcome(std::unexpected(unreachable))) << base;
  }
  // Refused before the request: the dead port would have said it could not be reached.
  auto refused = social_request(Endpoint{dead.base(), {}}, dir_, "GET", "/api/seeds/a/social",
                                std::string("verdle_\n"), std::nullopt);
  // The newline makes the token unreadable, so it is refused with its own sentence. Because the
  // sentence is not the unreachable one, no connection to the dead port was tried.
  EXPECT_EQ(refused, SocialOutcome(std::unexpected(std::string("That verdle token is not readable."))));
}

}  // namespace
}  // namespace service
