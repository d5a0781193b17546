// The asynchronous runtime: task workers that run coroutines, and an elastic pool for
// blocking jobs (one thread per job, created on demand, idle threads retire).
//
//   Task<int> body(Runtime& rt) {
//     auto r = co_await rt.blocking([] { return 42; });   // r: std::expected<int, std::string>
//     co_return r.value_or(0);
//   }
//   rt.spawn(run_and_report(rt));                         // detached Task<void>
//
// A job that holds anything with a destructor is named before it is awaited: g++ 12
// destroys a lambda temporary of a co_await expression once too often.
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
  // The detached task at the top of the chain of awaits this one belongs to; destroying it
  // frees the whole chain. Empty when the chain was not started by Runtime::spawn.
  std::coroutine_handle<> root;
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

// The root of the chain an awaiting coroutine belongs to, when it is one of ours.
template <class P>
std::coroutine_handle<> root_of(std::coroutine_handle<P> h) noexcept {
  if constexpr (std::is_base_of_v<PromiseBase, P>) {
    return h.promise().root;
  } else {
    return {};
  }
}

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
  template <class P>
  std::coroutine_handle<> await_suspend(std::coroutine_handle<P> awaiter) noexcept {
    handle_.promise().continuation = awaiter;
    handle_.promise().root = detail::root_of(awaiter);
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

  // Gives up ownership: the coroutine frees itself when it ends. Used by Runtime::spawn.
  std::coroutine_handle<promise_type> release() noexcept {
    handle_.promise().detached = true;
    handle_.promise().root = handle_;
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

class Runtime;

namespace detail {

// What Runtime::blocking gives: the job's result as an expected, its text if it threw.
template <class F>
struct BlockingAwaiter {
  using R = std::invoke_result_t<F&>;
  using Out = std::conditional_t<std::is_void_v<R>, std::expected<void, std::string>, std::expected<R, std::string>>;

  Runtime* rt;
  F job;
  std::optional<Out> out;

  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h);
  Out await_resume() { return std::move(*out); }

  void run() {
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
  }
};

}  // namespace detail

class Runtime {
 public:
  // `workers` task threads (0: the number of cores, at least 2).
  explicit Runtime(unsigned workers = 0);
  // Stops the workers. Waits only for the task step a worker is running right now; the
  // jobs themselves are not waited for. Spawned tasks that will not run again are
  // destroyed, never resumed: those queued now at once, one whose job still runs when
  // that job ends (the job may refer to the task's frame).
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
  detail::BlockingAwaiter<F> blocking(F job) {
    return {this, std::move(job), std::nullopt};
  }

  // Threads the blocking pool holds right now (busy or idle); for tests and benchmarks.
  std::size_t blocking_threads() const;

  // Waits until no task step and no blocking job is queued or running, at most `most`;
  // true when that came. A test waits so before it removes what the work writes into.
  bool wait_quiet(std::chrono::milliseconds most) const;

  // For blocking(): runs `job` on the pool, then resumes `h` on a worker. The job does not
  // touch the Runtime itself, so it may outlive it; `h` is then never resumed, and `root`
  // (the detached task `h` belongs to, if any) is destroyed instead.
  void resume_after_blocking(std::function<void()> job, std::coroutine_handle<> h, std::coroutine_handle<> root);

 private:
  struct Impl;
  Impl* impl_;
};

template <class F>
template <class P>
void detail::BlockingAwaiter<F>::await_suspend(std::coroutine_handle<P> h) {
  rt->resume_after_blocking([this] { run(); }, h, root_of(h));
}

// Starts a plain detached thread with the given stack size; false when it cannot be made.
bool spawn_thread(std::size_t stack_bytes, std::function<void()> body);

}  // namespace base::tasks
