// Runs one engine job on the blocking pool and awaits it without holding a worker; a job
// that is lost becomes an EngineError like any other failure.
//
//   auto job = [..] { return run(..); };
//   auto answer = co_await core::run_blocking<Json>(app.runtime, std::move(job));
//
// Name the job first: g++ 12 relocates class temporaries of a co_await expression byte by
// byte, which breaks a lambda that holds a short string.
#pragma once

#include <coroutine>
#include <expected>
#include <string>
#include <utility>

#include "base/tasks.h"
#include "core/trouble.h"

namespace core {

// What run_blocking gives: the job's value, or the loss of the job as an EngineError.
template <class T, class Inner>
struct EngineJobAwaiter {
  Inner inner;
  bool await_ready() const noexcept { return false; }
  template <class P>
  void await_suspend(std::coroutine_handle<P> h) {
    inner.await_suspend(h);
  }
  std::expected<T, EngineError> await_resume() {
    auto done = inner.await_resume();
    if (!done) return std::unexpected(engine_error("The launcher lost track of that job: " + done.error() + "."));
    return std::move(*done);
  }
};

template <class T, class Job>
auto run_blocking(base::tasks::Runtime& runtime, Job job) {
  return EngineJobAwaiter<T, base::tasks::detail::BlockingAwaiter<Job>>{runtime.blocking(std::move(job))};
}

}  // namespace core
