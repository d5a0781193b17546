#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/runner.h"
#include "fake_engine.h"

namespace {

using namespace engine_test;
using namespace std::chrono_literals;

class RunnerLoad : public FakeEngine {};

TEST_F(RunnerLoad, FiftyRunsAtOnceEachGetTheirOwnAnswerAndLeaveNothingBehind) {
  // $5 is the run's number: -m verdle.verdle --no-update-check echo N --json
  engine(R"(echo "working on $5" >&2; sleep 0.1; printf '{"n": %s}\n' "$5")");
  engine::write_python_setting(runtime_);  // the folder and file exist before the count
  const int before = open_descriptors();

  constexpr int kRuns = 50;
  std::vector<std::expected<base::json::Value, core::EngineError>> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      results[i] = engine::run_engine_json(runtime_, {"echo", engine::EngineArg::value(std::to_string(i))}, 60);
    });
  }
  for (auto& t : threads) t.join();

  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i << ": " << results[i].error().message;
    EXPECT_EQ(*results[i], base::json::Value({{"n", i}})) << i;
  }
  EXPECT_EQ(zombie_children(), 0);

  // The readers are detached; give the last of them a moment to close their pipes.
  int after = open_descriptors();
  for (int i = 0; i < 100 && after > before; ++i) {
    std::this_thread::sleep_for(50ms);
    after = open_descriptors();
  }
  EXPECT_LE(after, before);

  auto settings = base::json::parse(get(settings_file()));
  ASSERT_TRUE(settings.has_value()) << "concurrent writers leave one whole file";
  EXPECT_EQ(settings->value["python"], runtime_.python.string());
}

}  // namespace
