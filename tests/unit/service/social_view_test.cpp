/*
 * Tests reading and writing the social view. read_verdle_view strictly parses a reply body, given
 * either as an object or as a positional array, into a VerdleView. seed_count picks the count from
 * that view, seed_pile turns a count into a drawable pile, and write_seed_pile and
 * write_social_view emit JSON with a fixed member order. ok_view, signed_out_view and refused_view
 * build the three kinds of view that get written.
 */
#include "service/social_view.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace service {
namespace {

using base::json::write_compact;

// "seeds" is used whenever it is present and not null, even when it is 0. Otherwise "thumbs" is
// used, and otherwise the count is 0. Whitespace around the body is allowed, and the full uint64
// range reads.
TEST(VerdleViewReading, TheSeedCountComesFromSeedsThenThumbs) {
  struct Case {
    const char* body;
    std::uint64_t n;
  };
  for (const Case& c : {
           Case{"{}", 0},
           Case{R"({"thumbs": 3})", 3},
           Case{R"({"seeds": 5, "thumbs": 9})", 5},
           Case{R"({"seeds": null, "thumbs": 9})", 9},
           Case{R"({"seeds": null})", 0},
           Case{R"({"seeds": 0, "thumbs": 9})", 0},
           Case{" \r\n\t{\"seeds\": 18446744073709551615} \n", std::numeric_limits<std::uint64_t>::max()},
           // By position: seeds, thumbs, mine, comments.
           Case{"[null, 7, true, []]", 7},
           Case{"[2]", 2},
       }) {
    auto view = read_verdle_view(c.body);
    ASSERT_TRUE(view.has_value()) << c.body;
    EXPECT_EQ(seed_count(*view), c.n) << c.body;
  }
}

// A single wrong type, a null where none is allowed, or a repeated known member fails the whole
// read. So do trailing content, a byte-order mark, a top level that is neither object nor array,
// and an array longer than four. Each comment needs a string id, text and "at", and an author
// object with a string name. canDelete and handle, when present, must have their own types.
TEST(VerdleViewReading, AnyBrokenRuleFailsTheWholeRead) {
  for (const char* body : {
           R"({"seeds": -1})", R"({"seeds": 2.5})", R"({"seeds": 1e3})", R"({"seeds": 2.0})", R"({"seeds": "4"})",
           R"({"seeds": 18446744073709551616})", R"({"thumbs": true})", R"({"mine": null})", R"({"mine": 1})",
           R"({"comments": null})", R"({"comments": {}})", R"({"seeds": 1, "seeds": 2})", R"({"mine": true, "mine": true})",
           // Comments: every required member, of its kind.
           R"({"comments": [{"author": {"name": "a"}, "text": "t", "at": "x"}]})",
           R"({"comments": [{"id": 7, "author": {"name": "a"}, "text": "t", "at": "x"}]})",
           R"({"comments": [{"id": "1", "author": {"name": "a"}, "at": "x"}]})",
           R"({"comments": [{"id": "1", "author": {"name": "a"}, "text": "t", "at": 5}]})",
           R"({"comments": [{"id": "1", "author": {"name": "a"}, "text": "t", "at": "x", "canDelete": null}]})",
           R"({"comments": [{"id": "1", "author": null, "text": "t", "at": "x"}]})",
           R"({"comments": [{"id": "1", "author": {"handle": "h"}, "text": "t", "at": "x"}]})",
           R"({"comments": [{"id": "1", "author": {"name": "a", "handle": 3}, "text": "t", "at": "x"}]})",
           R"({"comments": [{"id": "1", "id": "2", "author": {"name": "a"}, "text": "t", "at": "x"}]})",
           R"({"comments": [{"id": "1", "author": {"name": "a", "name": "b"}, "text": "t", "at": "x"}]})",
           "[]  x", "{} {}", "null", "3", "\"text\"", "", "<html>", "\xEF\xBB\xBF{}",
           "[1, 2, true, [], 5]",  // more members than a view has
       }) {
    EXPECT_FALSE(read_verdle_view(body).has_value()) << body;
  }
}

TEST(VerdleViewReading, CommentsAreKeptAsSentAndUnknownMembersSkipped) {
  // Unknown members are skipped even when repeated. Text is kept untrimmed and "at" is not checked
  // as a time. A missing canDelete means false. A comment may also be positional: id, author as
  // [handle, name], text, at.
  auto view = read_verdle_view(R"({
    "extra": {"a": [1, 2]}, "extra": 5, "seeds": 2, "mine": true,
    "comments": [
      {"id": "c1", "author": {"name": "Ines", "handle": "ines", "avatar": "a.png", "x": {}},
       "text": "  two  spaces ", "at": "not a time", "canDelete": true, "likes": [1]},
      {"id": "c1", "author": {"name": "Tomas"}, "text": "", "at": ""},
      ["c3", [null, "Zoe"], "by position", "2025-01-01"]
    ]})");
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->mine);
  ASSERT_EQ(view->comments.size(), 3u);
  // Author fields are in the order handle, name, avatar.
  EXPECT_EQ(view->comments[0], (Comment{"c1", {"ines", "Ines", "a.png"}, "  two  spaces ", "not a time", true}));
  // The same id twice: both kept, in the service's order.
  EXPECT_EQ(view->comments[1], (Comment{"c1", {std::nullopt, "Tomas", std::nullopt}, "", "", false}));
  EXPECT_EQ(view->comments[2], (Comment{"c3", {std::nullopt, "Zoe", std::nullopt}, "by position", "2025-01-01", false}));
}

// Zero is "none". From 1 to 3 the seeds sit in one row, and from 4 to 9 they split into two rows
// with the first taking the larger half, so 5 gives [3,2] and 9 gives [5,4]. From 10 up the pile
// becomes a "heap" with fixed rows [5,4] and the count also given as "number". Only 1 uses the
// singular "seed".
TEST(SeedPiles, EachBand) {
  struct Case {
    std::uint64_t n;
    const char* json;
  };
  for (const Case& c : {
           Case{0, R"({"kind":"none","rows":[],"count":0,"number":null,"words":"No seeds yet"})"},
           Case{1, R"({"kind":"seeds","rows":[1],"count":1,"number":null,"words":"1 seed"})"},
           Case{2, R"({"kind":"seeds","rows":[2],"count":2,"number":null,"words":"2 seeds"})"},
           Case{3, R"({"kind":"seeds","rows":[3],"count":3,"number":null,"words":"3 seeds"})"},
           Case{4, R"({"kind":"seeds","rows":[2,2],"count":4,"number":null,"words":"4 seeds"})"},
           Case{5, R"({"kind":"seeds","rows":[3,2],"count":5,"number":null,"words":"5 seeds"})"},
           Case{9, R"({"kind":"seeds","rows":[5,4],"count":9,"number":null,"words":"9 seeds"})"},
           Case{10, R"({"kind":"heap","rows":[5,4],"count":10,"number":10,"words":"10 seeds"})"},
           Case{1234, R"({"kind":"heap","rows":[5,4],"count":1234,"number":1234,"words":"1234 seeds"})"},
           Case{std::numeric_limits<std::uint64_t>::max(),
                R"({"kind":"heap","rows":[5,4],"count":18446744073709551615,"number":18446744073709551615,)"
                R"("words":"18446744073709551615 seeds"})"},
       }) {
    EXPECT_EQ(write_compact(write_seed_pile(seed_pile(c.n))), c.json) << c.n;
  }
}

TEST(SocialViews, MembersGoOutInTheirOwnOrder) {
  auto empty = read_verdle_view("{}");
  ASSERT_TRUE(empty.has_value());
  // The output order is fixed whatever order the input used. A view is written as state, message,
  // social. Social holds seeds, mine, comments, stack, and each author holds handle, name, avatar,
  // with absent fields written as null.
  EXPECT_EQ(write_compact(write_social_view(ok_view(*empty))),
            R"({"state":"ok","message":null,"social":{"seeds":0,"mine":false,"comments":[],)"
            R"("stack":{"kind":"none","rows":[],"count":0,"number":null,"words":"No seeds yet"}}})");

  auto one = read_verdle_view(
      R"({"thumbs": 4, "comments": [{"canDelete": true, "at": "t", "text": "hi", "author": {"avatar": "p", "name": "N"}, "id": "7"}]})");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(write_compact(write_social_view(ok_view(*one))),
            R"({"state":"ok","message":null,"social":{"seeds":4,"mine":false,"comments":[)"
            R"({"id":"7","author":{"handle":null,"name":"N","avatar":"p"},"text":"hi","at":"t","canDelete":true}],)"
            R"("stack":{"kind":"seeds","rows":[2,2],"count":4,"number":null,"words":"4 seeds"}}})");

  // Signed-out and refused views carry a message and a null social.
  EXPECT_EQ(write_compact(write_social_view(signed_out_view())),
            R"({"state":"signedOut","message":"Sign in with a verdle token in Settings to give seeds and comment.","social":null})");
  EXPECT_EQ(write_compact(write_social_view(refused_view(SocialState::rate_limited, "Try again in one hour."))),
            R"({"state":"rateLimited","message":"Try again in one hour.","social":null})");
}

}  // namespace
}  // namespace service
