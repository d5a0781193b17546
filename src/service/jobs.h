// The service's requests block until their exchange ends, so the commands run them as a
// job of the blocking pool and await it there, keeping the task workers free.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "base/tasks.h"

namespace service {

// `job` gives std::expected<T, std::string>; a job that is lost gives its own sentence.
// Callers name the job before passing it (g++ 12 and class temporaries in co_await).
template <class T, class Job>
base::tasks::Task<std::expected<T, std::string>> off_the_workers(base::tasks::Runtime& runtime, Job job) {
  auto pending = runtime.blocking(std::move(job));
  auto done = co_await pending;
  if (!done) co_return std::unexpected("The launcher lost track of that job: " + done.error() + ".");
  co_return std::move(*done);
}

}  // namespace service
