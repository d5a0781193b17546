#include "base/tasks.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace base::tasks {

namespace {

using Job = std::function<void()>;

constexpr std::size_t kMaxPoolThreads = 512;
constexpr auto kIdleRetire = std::chrono::seconds(10);

// Runs a job, keeping its thread alive if it throws; blocking() reports its own errors.
void run_guarded(Job& job) {
  try {
    job();
  } catch (...) {
  }
}

// Starts a detached thread; on failure `body` is given back untouched.
bool start_detached(std::size_t stack_bytes, Job& body) {
  struct Start {
    Job body;
  };
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
  if (ok && stack_bytes != 0) ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  if (ok) {
    auto* start = new Start{std::move(body)};
    pthread_t thread;
    ok = pthread_create(
             &thread, &attr,
             [](void* arg) -> void* {
               std::unique_ptr<Start> s(static_cast<Start*>(arg));
               s->body();
               return nullptr;
             },
             start) == 0;
    if (!ok) {
      body = std::move(start->body);
      delete start;
    }
  }
  pthread_attr_destroy(&attr);
  return ok;
}

// Queued work. `owner`, when set, is the spawned task that only this work would carry on:
// work that will never run destroys it, so that no frame is left waiting for good. A pool
// job's `then` (its hand-back) runs after it once its thread counts as idle again, so
// that the task it resumes finds that thread free for its next job.
struct Work {
  Job run;
  std::coroutine_handle<> owner;
  Job then;
};

void end_owner(Work& work) {
  if (work.owner) std::exchange(work.owner, {}).destroy();
}

void end_owners(std::deque<Work>& dropped) {
  for (Work& w : dropped) end_owner(w);
}

// The task workers' queue. Shared with pool jobs, which may finish after the Runtime is
// gone: from then on nothing is queued.
struct WorkQueue {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Work> jobs;
  bool stopped = false;

  void push(Work work) {
    std::unique_lock lock(mutex);
    if (stopped) {
      // Not under the lock: the frame's destructors may queue work of their own.
      lock.unlock();
      end_owner(work);
      return;
    }
    jobs.push_back(std::move(work));
    lock.unlock();
    wake.notify_one();
  }

  // The work that was queued and will not run.
  std::deque<Work> stop() {
    std::deque<Work> dropped;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      dropped.swap(jobs);
    }
    wake.notify_all();
    return dropped;
  }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopped || !jobs.empty(); });
        if (stopped) return;
        job = std::move(jobs.front().run);
        jobs.pop_front();
      }
      run_guarded(job);
    }
  }
};

// The elastic pool. Each pool thread holds a reference, so a job still running when the
// Runtime is destroyed finds the pool alive and then retires.
struct Pool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Work> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;  // threads waiting for a job
  bool stopped = false;

  static void run(const std::shared_ptr<Pool>& pool) {
    Job then;
    for (;;) {
      Work work;
      {
        std::unique_lock lock(pool->mutex);
        ++pool->idle;
        if (then) {
          lock.unlock();
          run_guarded(then);
          then = nullptr;
          lock.lock();
        }
        pool->wake.wait_for(lock, kIdleRetire, [&] { return pool->stopped || !pool->jobs.empty(); });
        --pool->idle;
        if (pool->stopped || pool->jobs.empty()) {
          --pool->threads;
          return;
        }
        work = std::move(pool->jobs.front());
        pool->jobs.pop_front();
      }
      run_guarded(work.run);
      then = std::move(work.then);
    }
  }

  static void submit(const std::shared_ptr<Pool>& pool, Work work) {
    {
      std::unique_lock lock(pool->mutex);
      if (pool->stopped) {
        lock.unlock();
        end_owner(work);
        return;
      }
      pool->jobs.push_back(std::move(work));
      // Enough idle threads to take every queued job, or no room for another thread.
      if (pool->jobs.size() <= pool->idle || pool->threads >= kMaxPoolThreads) {
        pool->wake.notify_one();
        return;
      }
      ++pool->threads;
    }
    Job body = [pool] { run(pool); };
    if (start_detached(0, body)) return;

    // No new thread: a busy one will get to the job, or, with none left, the caller runs it.
    std::deque<Work> orphans;
    {
      std::lock_guard lock(pool->mutex);
      --pool->threads;
      if (pool->threads == 0) orphans.swap(pool->jobs);
    }
    for (Work& w : orphans) {
      run_guarded(w.run);
      if (w.then) run_guarded(w.then);
    }
  }

  // The jobs that were queued and will not run.
  std::deque<Work> stop() {
    std::deque<Work> dropped;
    {
      std::lock_guard lock(mutex);
      stopped = true;
      dropped.swap(jobs);
    }
    wake.notify_all();
    return dropped;
  }
};

// What is queued or running on the workers and the pool. Each job holds one mark, given
// back when the job is destroyed: after it ran, or when a stopped queue drops it.
struct Activity {
  std::mutex mutex;
  std::condition_variable quiet;
  std::size_t busy = 0;

  static std::shared_ptr<void> mark(const std::shared_ptr<Activity>& activity) {
    {
      std::lock_guard lock(activity->mutex);
      ++activity->busy;
    }
    return std::shared_ptr<void>(nullptr, [activity](void*) {
      std::lock_guard lock(activity->mutex);
      if (--activity->busy == 0) activity->quiet.notify_all();
    });
  }
};

}  // namespace

struct Runtime::Impl {
  std::shared_ptr<WorkQueue> work = std::make_shared<WorkQueue>();
  std::shared_ptr<Pool> pool = std::make_shared<Pool>();
  std::shared_ptr<Activity> activity = std::make_shared<Activity>();
  std::vector<std::thread> workers;

  // A job that counts as activity until it is gone.
  Job counted(Job job) const {
    return [mark = Activity::mark(activity), job = std::move(job)] { job(); };
  }
};

Runtime::Runtime(unsigned workers) : impl_(new Impl) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  impl_->workers.reserve(workers);
  for (unsigned i = 0; i < workers; ++i)
    impl_->workers.emplace_back([work = impl_->work] { work->run(); });
}

Runtime::~Runtime() {
  std::deque<Work> queued = impl_->work->stop();
  for (auto& t : impl_->workers) {
    // A task that ends the Runtime from a worker must not join its own thread.
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  // No task step runs now, so no frame is in use but the one ending the Runtime, if any,
  // and that one is running, not queued.
  std::deque<Work> unstarted = impl_->pool->stop();
  end_owners(queued);
  end_owners(unstarted);
  delete impl_;
}

void Runtime::spawn(Task<void> task) {
  auto h = task.release();
  impl_->work->push({impl_->counted([h] { h.resume(); }), h, {}});
}

void Runtime::post(std::function<void()> fn) { impl_->work->push({impl_->counted(std::move(fn)), {}, {}}); }

void Runtime::post_blocking(std::function<void()> job) {
  Pool::submit(impl_->pool, {impl_->counted(std::move(job)), {}, {}});
}

void Runtime::resume_after_blocking(std::function<void()> job, std::coroutine_handle<> h, std::coroutine_handle<> root) {
  // Once the job has run, the resumption is the task's only way on; until then, the job is.
  // The hand-back is counted from the start and the resumption before the hand-back's mark
  // goes, so no gap looks quiet.
  Pool::submit(impl_->pool,
               {impl_->counted(std::move(job)), root,
                impl_->counted([work = impl_->work, activity = impl_->activity, h, root] {
                  work->push({[mark = Activity::mark(activity), h] { h.resume(); }, root, {}});
                })});
}

bool Runtime::wait_quiet(std::chrono::milliseconds most) const {
  std::unique_lock lock(impl_->activity->mutex);
  return impl_->activity->quiet.wait_for(lock, most, [&] { return impl_->activity->busy == 0; });
}

std::size_t Runtime::blocking_threads() const {
  std::lock_guard lock(impl_->pool->mutex);
  return impl_->pool->threads;
}

bool spawn_thread(std::size_t stack_bytes, std::function<void()> body) {
  return start_detached(stack_bytes, body);
}

}  // namespace base::tasks
