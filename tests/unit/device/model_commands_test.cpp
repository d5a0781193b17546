// The model commands' engine runs, and how their answer is settled against the model cache.
#include "device/model_commands.h"

#include <gmock/gmock.h>

#include "unit/engine/fake_engine.h"

namespace device {
namespace {

using base::json::Value;
using core::Model;
using core::Snapshot;

// The parse result is dereferenced without a check, so this helper is only given well-formed text.
Value json(const char* text) { return base::json::parse(text)->value; }
std::string compact(const Value& v) { return base::json::write_compact(v); }

const char* const kAnswer =
    R"({"command":"models","npu":{"total":8,"used":3,"available":5},)"
    R"("loaded":[{"id":"chat-small","kind":"chat","units":3}],"downloaded":[]})";
// This is the Snapshot read from kAnswer. kCached differs in every list, so the result shows
// whether the answer or the cache stood.
const Snapshot kFromAnswer{{8, 3, 5}, {Model{"chat-small", "chat", std::nullopt, 3, std::nullopt}}, {}};
const Snapshot kCached{{8, 2, 6}, {Model{"vision-tiny", "vision", std::nullopt, 2, "ready"}}, {}};

// The only app needs a vision model. It is met with kCached, where vision-tiny is loaded, unmet
// with kFromAnswer, and unknown when there is no Snapshot.
const std::vector<AppNeeds> kApps{{"cam", "Cam", {"vision"}, {}}};

// The result is the state string of app "cam" inside the report's "needs" entry.
std::string state_of(const Value& report) { return report.at("needs").at("cam").at("state").at("state"); }

// collect_models replaces the cache only when the revision still equals the one at the start. The
// revision itself is never changed. An answer that is no Snapshot clears the cache and is reported
// raw, with an empty shortBy.
TEST(CollectModels, TheRevisionDecidesWhetherTheAnswerOrTheCacheStands) {
  struct Case {
    const char* name;
    const char* answer;
    std::optional<Snapshot> cached;
    std::uint64_t start, now;  // the revision when the run began, and at the compare
    std::optional<Snapshot> cache_after;
    const char* cam_state;
    bool models_is_answer;  // the report's "models" is the engine's answer as it came
  };
  const Case cases[] = {
      {"unmoved: the answer replaces the cache", kAnswer, kCached, 4, 4, kFromAnswer, "unmet", false},
      {"unmoved: no Snapshot empties the cache", R"("chat-small")", kCached, 0, 0, std::nullopt, "unknown", true},
      {"unmoved: a number is no Snapshot", "42", std::nullopt, 0, 0, std::nullopt, "unknown", true},
      {"moved: the cache stands", kAnswer, kCached, 4, 5, kCached, "met", false},
      {"moved over an empty cache: reported from none", kAnswer, std::nullopt, 0, 1, std::nullopt, "unknown", true},
      // Only equality counts as unmoved.
      {"a revision below the start is moved too", kAnswer, kCached, 5, 4, kCached, "met", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::ModelsCache cache;
    cache.snapshot = c.cached;
    // Setting the revision to "now" acts as a change made while the run was in progress. With
    // start 4 and now 5, the cache stands.
    cache.revision = c.now;
    const Value answer = json(c.answer);

    // This is the call under test. The revision set above is compared with c.start.
    const Value report = collect_models(cache, answer, c.start, kApps);
    // copy() gives the cached Snapshot, or nullopt when the cache is empty.
    EXPECT_EQ(cache.copy(), c.cache_after);
    EXPECT_EQ(cache.revision.load(), c.now);
    EXPECT_EQ(state_of(report), c.cam_state);
    if (c.models_is_answer) {
      EXPECT_EQ(report.at("models"), answer);
      EXPECT_EQ(compact(report.at("shortBy")), "{}");
    } else {
      // When the report is built from a Snapshot, "models" is that Snapshot's JSON: the cache when
      // it stood, otherwise kFromAnswer.
      EXPECT_EQ(report.at("models"), core::snapshot_json(c.cache_after ? *c.cache_after : kFromAnswer));
    }
  }
}

class ModelRuns : public engine_test::FakeEngine {};

TEST_F(ModelRuns, TheEngineIsAskedWithTheIdUnchanged) {
  // One replayed answer serves both runs. Only argv tells them apart.
  replaying(R"({"loaded":[]})", "", 0);
  struct Case {
    std::function<engine::Answer()> run;
    const char* argv;
  };
  const Case cases[] = {
      {[&] { return models_job(runtime_); }, "-m\nverdle.verdle\n--no-update-check\nmodels\n--json\n"},
      {[&] { return load_model_job(runtime_, " Chat-Small "); },
       "-m\nverdle.verdle\n--no-update-check\nmodels\n--load\n Chat-Small \n--json\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv);
    auto answer = c.run();
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(compact(*answer), R"({"loaded":[]})");
    EXPECT_EQ(engine_test::get(dir_ / "argv"), c.argv);
  }
}

}  // namespace
}  // namespace device
