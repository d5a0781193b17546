// The device search's engine run and its test for an engine that does not know "--find".
#include "device/find.h"

#include <gtest/gtest.h>

#include "unit/engine/fake_engine.h"

namespace device {
namespace {

// A message counts as "unknown" only when "--find" appears together with a parser refusal,
// "unrecognized argument" or "invalid choice", matched without regard to case. Another flag, or
// "--find" without a refusal, does not count.
TEST(FindIsUnknown, OnlyAParsersRefusalOfFind) {
  struct Case {
    const char* message;
    bool unknown;
  };
  const Case cases[] = {
      {"verdle device: error: unrecognized arguments: --find", true},
      {"verdle: error: UNRECOGNIZED ARGUMENT --Find", true},
      {"argument verb: invalid choice: 'device --find'", true},
      {"Invalid Choice for --FIND", true},
      {"verdle: error: argument verb: invalid choice: 'fly'", false},
      {"verdle device: error: unrecognized arguments: --found", false},
      {"--find did not find anything", false},
      {"The verdle took longer than 180 seconds and was stopped.", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(find_is_unknown(c.message), c.unknown);
  }
}

TEST(OlderEngineAnswer, GoesOutInKeyOrder) {
  // older_engine_answer builds a fixed object. write_compact puts its keys in sorted order, so the
  // expected text lists them alphabetically.
  EXPECT_EQ(base::json::write_compact(older_engine_answer()),
            R"({"blocked":false,"command":"device","found":[],"ok":false,"unsupported":true})");
}

class FindRun : public engine_test::FakeEngine {};

TEST_F(FindRun, AsksTheEngineToFind) {
  // The replayed answer's keys come back sorted in the compact text, including inside the "found"
  // entries. argv must end with "--find" and "--json".
  replaying(R"({"ok":true,"found":[{"via":"cable","base":"http://z/v1"}]})", "", 0);
  auto answer = device_find_job(runtime_);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(base::json::write_compact(*answer), R"({"found":[{"base":"http://z/v1","via":"cable"}],"ok":true})");
  EXPECT_EQ(engine_test::get(dir_ / "argv"), "-m\nverdle.verdle\n--no-update-check\ndevice\n--find\n--json\n");
}

}  // namespace
}  // namespace device
