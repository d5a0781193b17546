/*
 * Tests read_snapshot, which accepts an answer as an object or as a positional array, or refuses
 * it outright. read_back writes an accepted snapshot out again through snapshot_json, so each case
 * compares one compact text, or "none" when refused. read_npu is also checked on its own.
 */
#include "core/snapshot.h"

#include <gtest/gtest.h>

namespace {

using base::json::Value;

// Dereferences the parse result without a check, so it is only given texts that parse.
Value json(std::string_view text) { return base::json::parse(text)->value; }

std::string read_back(std::string_view answer) {
  auto s = core::read_snapshot(json(answer));
  return s ? base::json::write_compact(core::snapshot_json(*s)) : "none";
}

struct Case {
  const char* answer;
  const char* snapshot;  // as written back, or "none"
};

class ReadSnapshot : public testing::TestWithParam<Case> {};

TEST_P(ReadSnapshot, ReadsOrRefusesTheWholeAnswer) {
  EXPECT_EQ(read_back(GetParam().answer), GetParam().snapshot) << GetParam().answer;
}

// Written form of the npu when the answer has none: all three counts null.
constexpr const char* empty_npu = R"("npu":{"available":null,"total":null,"used":null})";

// Unknown members such as "command" are ignored, and a model's missing capability and state come
// back null. Refused: a null npu or list, a non-integer or string units value, 2^63 (one past the
// largest int64), a missing or null id, a non-string kind, a non-model entry, a four-element
// array, and a bare string or null.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReadSnapshot,
    testing::Values(
        Case{R"({"npu":{"total":8,"used":3,"available":5},"loaded":[{"id":"a","kind":"k1","units":3}],"downloaded":[],"command":"models"})",
             R"({"downloaded":[],"loaded":[{"capability":null,"id":"a","kind":"k1","state":null,"units":3}],"npu":{"available":5,"total":8,"used":3}})"},
        Case{R"({"npu":null})", "none"},
        Case{R"({"loaded":null})", "none"},
        Case{R"({"loaded":[{"id":"a","units":2.5}]})", "none"},
        Case{R"({"loaded":[{"id":"a","units":2.0}]})", "none"},
        Case{R"({"downloaded":[{"id":"a","units":2e3}]})", "none"},
        Case{R"({"loaded":[{"id":"a","units":"2"}]})", "none"},
        Case{R"({"loaded":[{"id":"a","units":9223372036854775808}]})", "none"},
        Case{R"({"loaded":[{"kind":"k"}]})", "none"},
        Case{R"({"loaded":[{"id":null}]})", "none"},
        Case{R"({"loaded":[[]]})", "none"},
        Case{R"({"loaded":[{"id":"a","kind":3}]})", "none"},
        Case{R"([null])", "none"},
        Case{R"([{"total":1},[],[],[]])", "none"},
        Case{R"("models")", "none"},
        Case{R"(null)", "none"}));

// Cases whose expected text is easier to build than to write out.
TEST(ReadSnapshotForms, DefaultsAndPositions) {
  // An empty object gives empty lists, and "[[1,2,3]]" reads the npu array as total, used,
  // available.
  EXPECT_EQ(read_back("{}"), std::string("{\"downloaded\":[],\"loaded\":[],") + empty_npu + "}");
  EXPECT_EQ(read_back("[[1,2,3]]"), R"({"downloaded":[],"loaded":[],"npu":{"available":3,"total":1,"used":2}})");

  // In array form the positions are npu, loaded, downloaded. A model given as ["m1","k1"] fills id
  // and kind. An empty id, negative units and a null state are all accepted.
  auto s = core::read_snapshot(json(R"([{"total":1},[["m1","k1"]],[{"id":"","units":-3,"state":null}]])"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->npu.total, 1);
  EXPECT_FALSE(s->npu.used);
  ASSERT_EQ(s->loaded.size(), 1u);
  EXPECT_EQ(s->loaded[0], (core::Model{"m1", "k1", std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_EQ(s->downloaded.size(), 1u);
  EXPECT_EQ(s->downloaded[0], (core::Model{"", std::nullopt, std::nullopt, -3, std::nullopt}));

  // The smallest int64 is accepted, whereas one past the largest is refused above.
  EXPECT_TRUE(core::read_snapshot(json(R"({"npu":{"total":-9223372036854775808}})")));
}

// null, a four-element array and a bare number all fail. An object with a null "used" and an
// unknown member gives an all-empty Npu.
TEST(ReadNpu, NullIsAFailureAndTooManyFieldsToo) {
  EXPECT_FALSE(core::read_npu(json("null")));
  EXPECT_FALSE(core::read_npu(json("[1,2,3,4]")));
  EXPECT_FALSE(core::read_npu(json("7")));
  auto partial = core::read_npu(json(R"({"used":null,"other":"x"})"));
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, core::Npu{});
}

}  // namespace
