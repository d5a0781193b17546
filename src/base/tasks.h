// The asynchronous runtime: task workers that run coroutines, and an elastic pool for
// blocking jobs (one thread per job, created on demand, idle threads retire).
//
//   Task<int> body(Runtime& rt) {
//     auto r = co_await rt.blocking([] { return 42; });   // r: std::expected<int, std::string>
//     co_return r.value_or(0);
//   }
//   rt.spawn(run_and_report(rt));                         // detached Task<void>
#pragma once

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace base::tasks {

template <class T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto next = h.promise().continuation;
      if (next) return next;
      // A detached task frees itself when it ends.
      if (h.promise().detached) h.destroy();
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
  bool detached = false;
};

template <class T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <class U>
  void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

// A lazily started coroutine. Awaiting it runs it and resumes the awaiter when it ends.
template <class T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;

  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) : handle_(h) {}
  Task(Task&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
    handle_.promise().continuation = awaiter;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

  // Gives up ownership: the coroutine frees itself when it ends. Used by Runtime::spawn.
  std::coroutine_handle<promise_type> release() noexcept {
    handle_.promise().detached = true;
    return std::exchange(handle_, {});
  }

 private:
  void reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>{std::coroutine_handle<Promise<T>>::from_promise(*this)};
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>{std::coroutine_handle<Promise<void>>::from_promise(*this)};
}
}  // namespace detail

class Runtime {
 public:
  // `workers` task threads (0: the number of cores, at least 2).
  explicit Runtime(unsigned workers = 0);
  // Stops the workers. Waits only for the task step a worker is running right now; tasks
  // suspended on blocking jobs and the jobs themselves are not waited for.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a detached task on a worker.
  void spawn(Task<void> task);
  // Runs a plain function on a worker.
  void post(std::function<void()> fn);
  // Runs `job` on the blocking pool (a thread of its own for the whole job).
  void post_blocking(std::function<void()> job);

  // Awaitable: runs `job` on the blocking pool and resumes the awaiting task on a worker
  // with the job's result, or the description of why the job was lost (it threw).
  template <class F>
  auto blocking(F job) {
    using R = std::invoke_result_t<F&>;
    using Out = std::conditional_t<std::is_void_v<R>, std::expected<void, std::string>,
                                   std::expected<R, std::string>>;
    struct Awaiter {
      Runtime* rt;
      F job;
      std::optional<Out> out;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> h) {
        rt->resume_after_blocking(
            [this] {
              try {
                if constexpr (std::is_void_v<R>) {
                  job();
                  out.emplace();
                } else {
                  out.emplace(job());
                }
              } catch (const std::exception& e) {
                out.emplace(std::unexpected(std::string(e.what())));
              } catch (...) {
                out.emplace(std::unexpected(std::string("the job ended abnormally")));
              }
            },
            h);
      }
      Out await_resume() { return std::move(*out); }
    };
    return Awaiter{this, std::move(job), std::nullopt};
  }

  // Threads the blocking pool holds right now (busy or idle); for tests and benchmarks.
  std::size_t blocking_threads() const;

  // Waits until no task step and no blocking job is queued or running, at most `most`;
  // true when that came. A test waits so before it removes what the work writes into.
  bool wait_quiet(std::chrono::milliseconds most) const;

  // For blocking(): runs `job` on the pool, then resumes `h` on a worker. The job does not
  // touch the Runtime itself, so it may outlive it; `h` then stays suspended.
  void resume_after_blocking(std::function<void()> job, std::coroutine_handle<> h);

 private:
  struct Impl;
  Impl* impl_;
};

// Starts a plain detached thread with the given stack size; false when it cannot be made.
bool spawn_thread(std::size_t stack_bytes, std::function<void()> body);

}  // namespace base::tasks
