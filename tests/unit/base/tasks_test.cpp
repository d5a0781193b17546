#include "base/tasks.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using base::tasks::Runtime;
using base::tasks::Task;

// Long enough never to trip on a slow machine; only there so that a fault fails instead of hanging.
constexpr auto kPatience = 60s;

template <class T>
T await_future(std::future<T>& f) {
  if (f.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "gave up waiting";
    std::abort();  // the task still refers to the test's state
  }
  return f.get();
}

// Counts down like std::latch, but gives up after kPatience.
class Gate {
 public:
  explicit Gate(int n) : left_(n) {}
  void arrive() {
    std::lock_guard lock(m_);
    if (--left_ <= 0) cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kPatience, [&] { return left_ <= 0; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int left_;
};

// Sets its promise when the frame that holds it is destroyed.
struct FreedFlag {
  std::promise<void>* freed;
  explicit FreedFlag(std::promise<void>* f) : freed(f) {}
  FreedFlag(FreedFlag&& o) noexcept : freed(std::exchange(o.freed, nullptr)) {}
  ~FreedFlag() {
    if (freed) freed->set_value();
  }
};

TEST(Runtime, BlockingGivesTheJobsValue) {
  Runtime rt(2);
  std::promise<std::expected<int, std::string>> done;
  auto f = done.get_future();
  rt.spawn([](Runtime& r, std::promise<std::expected<int, std::string>>& p) -> Task<void> {
    p.set_value(co_await r.blocking([] { return 42; }));
  }(rt, done));
  auto r = await_future(f);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, 42);
}

TEST(Runtime, ThrowingJobGivesItsText) {
  Runtime rt(2);
  std::promise<std::string> done;
  auto f = done.get_future();
  rt.spawn([](Runtime& r, std::promise<std::string>& p) -> Task<void> {
    auto v = co_await r.blocking([]() -> std::string { throw std::runtime_error("disk on fire"); });
    p.set_value(v.has_value() ? "no error" : v.error());
  }(rt, done));
  EXPECT_EQ(await_future(f), "disk on fire");

  std::promise<std::string> other;
  auto g = other.get_future();
  rt.spawn([](Runtime& r, std::promise<std::string>& p) -> Task<void> {
    auto v = co_await r.blocking([] { throw 7; });
    p.set_value(v.has_value() ? "no error" : v.error());
  }(rt, other));
  EXPECT_EQ(await_future(g), "the job ended abnormally");
}

TEST(Runtime, TaskResumesOnAWorkerAfterTheJob) {
  Runtime rt(2);
  std::promise<bool> done;
  auto f = done.get_future();
  rt.spawn([](Runtime& r, std::promise<bool>& p) -> Task<void> {
    const auto before = std::this_thread::get_id();
    std::thread::id job_thread;
    auto v = co_await r.blocking([&] { job_thread = std::this_thread::get_id(); });
    // The job ran elsewhere, and the task is back on a worker, not on the job's thread.
    p.set_value(v.has_value() && job_thread != before && job_thread != std::this_thread::get_id());
  }(rt, done));
  EXPECT_TRUE(await_future(f));
}

Task<int> leaf(Runtime& rt, int x) {
  auto v = co_await rt.blocking([x] {
    if (x < 0) throw std::invalid_argument("negative");
    return x * 2;
  });
  if (!v) throw std::runtime_error(v.error());
  co_return *v;
}

Task<int> middle(Runtime& rt, int x) {
  int a = co_await leaf(rt, x);
  int b = co_await leaf(rt, x + 1);
  co_return a + b;
}

Task<std::string> top(Runtime& rt) {
  int sum = co_await middle(rt, 1);  // 2 + 4
  std::string failure;
  try {
    co_await middle(rt, -1);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  co_return std::to_string(sum) + " " + failure;
}

TEST(Runtime, NestedTasksPassValuesAndExceptionsUp) {
  Runtime rt(2);
  std::promise<std::string> done;
  auto f = done.get_future();
  rt.spawn([](Runtime& r, std::promise<std::string>& p) -> Task<void> {
    p.set_value(co_await top(r));
  }(rt, done));
  EXPECT_EQ(await_future(f), "6 negative");
}

TEST(Runtime, SpawnedTaskFreesItsFrame) {
  Runtime rt(2);
  std::promise<void> freed;
  auto f = freed.get_future();
  rt.spawn([](Runtime& r, FreedFlag) -> Task<void> { co_await r.blocking([] {}); }(rt, FreedFlag(&freed)));
  await_future(f);
}

template <class F>
Task<void> waiting_inner(Runtime& r, FreedFlag, F job) {
  co_await r.blocking(job);
}

// Two frames, so that ending the task is seen to free the tasks it awaits as well.
template <class F>
Task<void> waiting_outer(Runtime& r, FreedFlag, FreedFlag inner, std::atomic<bool>& resumed, F job) {
  co_await waiting_inner(r, std::move(inner), job);
  resumed = true;
}

TEST(Runtime, TasksStillQueuedAtTheEndAreFreedNotResumed) {
  enum class Left { never_started, resumption_queued };
  for (Left left : {Left::never_started, Left::resumption_queued}) {
    SCOPED_TRACE(left == Left::never_started ? "never started" : "resumption queued");
    std::promise<void> outer_freed, inner_freed, ended;
    auto outer = outer_freed.get_future();
    auto inner = inner_freed.get_future();
    auto end = ended.get_future();
    std::atomic<bool> resumed{false};
    Gate job_started(1), job_may_end(1), all_queued(1);
    auto job = [&] {
      job_started.arrive();
      job_may_end.wait();
    };
    // The only worker ends the Runtime, so whatever is queued behind it stays queued.
    auto rt = std::make_unique<Runtime>(1);
    auto end_runtime = [&] {
      rt.reset();
      ended.set_value();
    };
    if (left == Left::never_started) {
      rt->post([&] {
        all_queued.wait();
        end_runtime();
      });
      rt->spawn(waiting_outer(*rt, FreedFlag(&outer_freed), FreedFlag(&inner_freed), resumed, job));
    } else {
      rt->spawn(waiting_outer(*rt, FreedFlag(&outer_freed), FreedFlag(&inner_freed), resumed, job));
      ASSERT_TRUE(job_started.wait());
      rt->post([&] {
        all_queued.wait();
        job_may_end.arrive();
        // Room for the job's hand-back; one that comes later finds the Runtime gone, which
        // frees the task all the same.
        std::this_thread::sleep_for(100ms);
        end_runtime();
      });
    }
    // From here on only the worker touches the Runtime.
    all_queued.arrive();
    await_future(end);
    await_future(inner);
    await_future(outer);
    EXPECT_FALSE(resumed.load());
  }
}

TEST(Runtime, PostRunsOnAWorker) {
  Runtime rt(3);
  std::promise<std::thread::id> done;
  auto f = done.get_future();
  rt.post([&] { done.set_value(std::this_thread::get_id()); });
  EXPECT_NE(await_future(f), std::this_thread::get_id());
}

TEST(Runtime, FiftySleepingJobsRunSideBySide) {
  constexpr int kJobs = 50;
  Runtime rt(2);
  Gate finished(kJobs);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kJobs; ++i) {
    rt.spawn([](Runtime& r, Gate& g) -> Task<void> {
      co_await r.blocking([] { std::this_thread::sleep_for(200ms); });
      g.arrive();
    }(rt, finished));
  }
  ASSERT_TRUE(finished.wait());
  // One after another they would take 10 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Runtime, PoolGrowsToOneThreadPerJob) {
  constexpr int kJobs = 50;
  Runtime rt(2);
  Gate all_in(kJobs);
  Gate done(kJobs);
  std::atomic<int> saw_everyone{0};
  for (int i = 0; i < kJobs; ++i) {
    rt.post_blocking([&] {
      all_in.arrive();
      if (all_in.wait()) ++saw_everyone;  // every job is running at this moment
      done.arrive();
    });
  }
  ASSERT_TRUE(done.wait());
  EXPECT_EQ(saw_everyone.load(), kJobs);
  EXPECT_GE(rt.blocking_threads(), static_cast<std::size_t>(kJobs));
}

TEST(Runtime, IdleThreadsAreReused) {
  Runtime rt(2);
  std::promise<void> done;
  auto f = done.get_future();
  rt.spawn([](Runtime& r, std::promise<void>& p) -> Task<void> {
    for (int i = 0; i < 30; ++i) co_await r.blocking([] {});
    p.set_value();
  }(rt, done));
  await_future(f);
  EXPECT_GE(rt.blocking_threads(), 1u);
  EXPECT_LE(rt.blocking_threads(), 10u);
}

TEST(Runtime, JobMayOutliveTheRuntime) {
  std::promise<void> started, release, ended;
  auto running = started.get_future();
  auto go = release.get_future().share();
  auto finished = ended.get_future();
  std::atomic<bool> resumed{false};
  std::promise<void> frame_freed;
  auto freed = frame_freed.get_future();
  {
    Runtime rt(2);
    rt.spawn([](Runtime& r, std::promise<void>& start, std::shared_future<void> go_on,
                std::promise<void>& end, std::atomic<bool>& back, FreedFlag) -> Task<void> {
      auto job = [&start, go_on, &end] {
        start.set_value();
        go_on.wait();
        end.set_value();
      };
      co_await r.blocking(std::move(job));
      back = true;
    }(rt, started, go, ended, resumed, FreedFlag(&frame_freed)));
    await_future(running);
  }
  // The job still holds its place in the frame, so the frame outlives the Runtime.
  EXPECT_EQ(freed.wait_for(100ms), std::future_status::timeout);
  release.set_value();
  await_future(finished);
  await_future(freed);
  EXPECT_FALSE(resumed.load());
}

TEST(SpawnThread, UsesTheAskedStackSize) {
  // Larger than the default 8 MiB, so that an ignored size shows.
  constexpr std::size_t kStack = 12u << 20;
  std::promise<std::size_t> seen;
  auto f = seen.get_future();
  ASSERT_TRUE(base::tasks::spawn_thread(kStack, [&] {
    pthread_attr_t attr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    seen.set_value(size);
  }));
  // glibc may hand over a cached stack somewhat larger than asked.
  EXPECT_GE(await_future(f), kStack);
}

TEST(SpawnThread, FalseWhenTheThreadCannotBeMade) {
  std::atomic<bool> ran{false};
  EXPECT_FALSE(base::tasks::spawn_thread(1, [&] { ran = true; }));  // below the minimum
  EXPECT_FALSE(base::tasks::spawn_thread(std::size_t{1} << 60, [&] { ran = true; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(ran.load());
}

}  // namespace
