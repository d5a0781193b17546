/*
 * Checks how version strings split into pieces, how the installed version is compared with the
 * catalog's to decide whether an update is offered, and how a list of card rows is read from JSON.
 */
#include "launcher/catalog_marks.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// The characters ., - and + separate pieces, and empty pieces vanish. Digits become numbers with
// leading zeros dropped, unless they overflow 64 bits. Other pieces are lowercased in ASCII only,
// so Ä keeps its case.
TEST(SplitVersion, SeparatorsNumbersAndTexts) {
  using P = std::vector<VersionPiece>;
  EXPECT_EQ(split_version("1..2"), (P{1u, 2u}));
  EXPECT_EQ(split_version("-1"), (P{1u}));
  EXPECT_EQ(split_version("1.2."), (P{1u, 2u}));
  EXPECT_EQ(split_version("007+Build5-RC"), (P{7u, std::string("build5"), std::string("rc")}));
  EXPECT_EQ(split_version("18446744073709551615.18446744073709551616"),
            (P{18446744073709551615u, std::string("18446744073709551616")}));
  EXPECT_EQ(split_version(""), P{});
  EXPECT_EQ(split_version(".-+"), P{});
  EXPECT_EQ(split_version("ÄB"), (P{std::string("Äb")}));
}

// Pieces compare in turn: a number beats text, and text compares as a lowercase string. Where one
// version runs out, an extra number makes the other newer but extra text makes it older, so
// 1.0.0-beta is older than 1.0.0. A blank or pieceless side offers nothing. A non-blank
// updateAvailable is returned as sent, with no comparison.
TEST(UpdateFor, ComparesPieceByPiece) {
  struct Case {
    std::optional<std::string> installed, version, update_available;
    std::optional<std::string> expected;
  };
  using O = std::optional<std::string>;
  const O none;
  const Case cases[] = {
      {"1.0", "1.0.0", none, "1.0.0"},
      {"1.0.0-beta", "1.0.0", none, "1.0.0"},
      {"1.0.0-beta.2", "1.0.0-beta.10", none, "1.0.0-beta.10"},
      {"1.0.0-alpha", "1.0.0-beta", none, "1.0.0-beta"},
      {"V1.2", "1.3", none, "1.3"},
      {"2.0", "1.9", none, none},
      {"2.0", "10.0", none, "10.0"},
      {"1.0.rc1", "1.0.1", none, "1.0.1"},
      {"1.0.1", "1.0.rc1", none, none},
      {"1.2.0+build5", "1.2.0", none, "1.2.0"},
      {"1.2.0", "1.2.0+build5", none, none},
      {"1.0.0", "1.0", none, none},
      {"1.01", "1.1", none, none},
      {"1.0 ", "1.0", none, none},
      {"1.0", " 1.1 ", none, " 1.1 "},  // offered as sent
      {"1.0-RC", "1.0-rc", none, none},
      {"1.0-ab", "1.0-abc", none, "1.0-abc"},
      {"1.0-abc", "1.0-ab", none, none},
      {"99999999999999999999", "2", none, "2"},  // text against number
      {"1", "99999999999999999999", none, none},
      {"...", "1.0", none, none},
      {"", "1.0", none, none},
      {"1.0", "  ", none, none},
      {none, "1.0", none, none},
      {"1.0", none, none, none},
      {none, none, "  2.0  ", "  2.0  "},
      {"1.0", "1.1", "  ", "1.1"},
      {"3.0", "1.0", "0.5", "0.5"},  // the page's own update wins unchecked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.installed.value_or("<none>") << " vs " << c.version.value_or("<none>")
                                    << " / " << c.update_available.value_or("<none>"));
    EXPECT_EQ(update_for(CardRow{"app", c.version, c.installed, c.update_available}), c.expected);
  }
}

// A null and a missing optional field both become empty, and unknown keys are ignored. One bad
// element refuses the whole list, and an empty array is accepted.
TEST(CardRows, ReadsRowsAndRefusesTheWholeList) {
  auto rows = card_rows_from_json(base::json::parse(
      R"([{"id":"a","version":"1.0","installed":null,"extra":5},{"id":"b","updateAvailable":"2"}])")->value);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<CardRow>{{"a", "1.0", std::nullopt, std::nullopt}, {"b", {}, {}, "2"}}));
  EXPECT_TRUE(card_rows_from_json(base::json::Value::array()));
  for (const char* bad : {R"({"id":"a"})", R"([{"id":"a"},5])", R"([{"version":"1"}])", R"([{"id":null}])",
                          R"([{"id":"a","version":1}])", R"([{"id":"a","installed":true}])",
                          R"([{"id":"a","updateAvailable":[]}])"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(card_rows_from_json(base::json::parse(bad)->value));
  }
}

}  // namespace
}  // namespace launcher
