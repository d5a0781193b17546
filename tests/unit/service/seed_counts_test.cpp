/*
 * Tests how seed and comment counts for many app cards are gathered. valid_app_ids filters the
 * ids, count_of turns one JSON value into a count, and read_bulk_counts and read_app_counts read
 * the bulk reply and a per-app reply. write_counts produces the per-id JSON with each id's pile.
 * seed_counts first makes one bulk request and, when that fails, asks each app separately. An
 * answer with nothing learnt is an empty object.
 */
#include "service/seed_counts.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher_folder.h"

namespace service {
namespace {

using base::json::write_compact;
using testing::stand_in_site;
using Ids = std::vector<std::string>;

// Only lowercase letters, digits and hyphens are allowed, and any of them may come first. Order
// and duplicates are kept. Empty ids, uppercase, spaces, underscores and non-ASCII ids are
// dropped.
TEST(SeedCountIds, OnlyTheCharactersMatterNotTheFirstOne) {
  EXPECT_EQ(valid_app_ids({"b", "", "4ever", "-dash", "Upper", "a b", "b", "caf\xC3\xA9", "a_b", "a"}),
            (Ids{"b", "4ever", "-dash", "b", "a"}));
  EXPECT_EQ(valid_app_ids({}), Ids{});
}

// A whole non-negative number up to the uint64 maximum counts as itself, and an array counts its
// length. Every other value counts 0, including 2.0, 1e2, a numeric string, null and one past the
// maximum. A null pointer also counts 0.
TEST(SeedCountRule, WholeNumbersAndArraysCount) {
  struct Case {
    const char* json;
    std::uint64_t n;
  };
  for (const Case& c : {
           Case{"12", 12}, Case{"0", 0}, Case{"18446744073709551615", 18446744073709551615u}, Case{"[0, 0]", 2},
           Case{"[]", 0}, Case{"-3", 0}, Case{"2.0", 0}, Case{"1e2", 0}, Case{"\"7\"", 0}, Case{"null", 0},
           Case{"{}", 0}, Case{"true", 0}, Case{"18446744073709551616", 0},
       }) {
    const auto v = base::json::parse(c.json)->value;
    EXPECT_EQ(count_of(&v), c.n) << c.json;
  }
  EXPECT_EQ(count_of(nullptr), 0u);
}

// The result is keyed by the asked ids, with duplicates merged and keys in sorted order. "b" is
// missing from the reply and "c" is a bare number, so both get zeros. "d" has bad counts, which
// give 0. "x" was not asked for, so it is dropped. For "a", 12 seeds make a heap and three comment
// entries count 3.
TEST(SeedCountReplies, TheBulkReplyCoversEveryKeptId) {
  const auto counts = read_bulk_counts(
      R"({"apps": {"a": {"seeds": 12, "comments": [1, 2, 3]}, "c": 5, "d": {"seeds": -3, "comments": 2.0},
                   "x": {"seeds": 1}}, "other": true})",
      {"b", "a", "c", "d", "a"});
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(write_compact(write_counts(*counts)),
            R"({"a":{"seeds":12,"comments":3,"stack":{"kind":"heap","rows":[5,4],"count":12,"number":12,"words":"12 seeds"}},)"
            R"("b":{"seeds":0,"comments":0,"stack":{"kind":"none","rows":[],"count":0,"number":null,"words":"No seeds yet"}},)"
            R"("c":{"seeds":0,"comments":0,"stack":{"kind":"none","rows":[],"count":0,"number":null,"words":"No seeds yet"}},)"
            R"("d":{"seeds":0,"comments":0,"stack":{"kind":"none","rows":[],"count":0,"number":null,"words":"No seeds yet"}}})");

  // "apps" must be an object, so any of these bodies gives nullopt and makes the caller fall back.
  for (const char* unusable : {R"({"apps": []})", R"({"apps": null})", R"({"other": 1})", "{}", "[]", "<html>", ""}) {
    EXPECT_EQ(read_bulk_counts(unusable, {"a"}), std::nullopt) << unusable;
  }
}

TEST(SeedCountReplies, OneAppsReplyCountsThumbsAndComments) {
  // A per-app reply counts "thumbs", not "seeds", plus the length of "comments". JSON that is not
  // an object gives zeros, while non-JSON gives nullopt.
  EXPECT_EQ(read_app_counts(R"({"seeds": 4, "comments": []})"), (AppCounts{0, 0}));
  EXPECT_EQ(read_app_counts(R"({"thumbs": 4, "comments": [{}, {}]})"), (AppCounts{4, 2}));
  EXPECT_EQ(read_app_counts("[]"), (AppCounts{0, 0}));
  EXPECT_EQ(read_app_counts("null"), (AppCounts{0, 0}));
  EXPECT_EQ(read_app_counts("<html>"), std::nullopt);
}

class SeedCounts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_SERVICE_RUNNING(); }

  // Each id's "seeds" and "comments", in the answer's order.
  static std::string summary(const base::json::Ordered& answer) {
    // Reads each entry's seeds and comments as uint64 and joins them in the answer's key order, so
    // the order is checked too.
    std::string out;
    for (const auto& [id, entry] : answer.items()) {
      out += id + "=" + std::to_string(entry["seeds"].get<std::uint64_t>()) + "/" +
             std::to_string(entry["comments"].get<std::uint64_t>()) + " ";
    }
    return out;
  }
};

TEST_F(SeedCounts, OneRequestServesEveryCard) {
  // "Bad" is filtered out, the repeated id is merged, and the keys come back sorted. "4ever"
  // passes the filter and is listed with zeros.
  EXPECT_EQ(summary(seed_counts(stand_in_site(), {"tiny-chat", "hello-notes", "Bad", "4ever", "hello-notes"})),
            "4ever=0/0 hello-notes=12/2 tiny-chat=3/0 ");
}

TEST_F(SeedCounts, AFailedBulkReplyAsksEachAppAtOnce) {
  // The per-app replies: a failure leaves its id out, "seeds" is not what is counted
  // there, and a reply that is JSON but no object counts 0 and 0.
  const Ids ids = {"tiny-chat", "missing-app", "seeds-only", "thumbs-two", "null-reply", "list-reply", "hello-notes"};
  const std::string expected =
      "hello-notes=12/2 list-reply=0/0 null-reply=0/0 seeds-only=0/0 thumbs-two=4/2 tiny-chat=3/0 ";
  // A 500, an "apps" that is a list, and a body that is not JSON each fail the bulk reply. All
  // three must lead to the same per-app answer, in which "missing-app" is left out.
  for (const char* which : {"counts-500", "counts-apps-list", "counts-not-json"}) {
    EXPECT_EQ(summary(seed_counts(stand_in_site(std::string("/as/") + which), ids)), expected) << which;
  }
}

TEST_F(SeedCounts, NothingLearntIsAnEmptyAnswer) {
  stand_in::DeadPort dead;
  // Both an unreachable site and a list with no valid ids give an empty object, not an error.
  EXPECT_EQ(write_compact(seed_counts(Endpoint{dead.base(), {}}, {"a", "b"})), "{}");
  EXPECT_EQ(write_compact(seed_counts(stand_in_site(), {"", "Upper"})), "{}");
}

}  // namespace
}  // namespace service
