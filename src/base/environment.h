// The environment a process was started with, taken once and then passed along: children
// start from it and settings are read from it, so nothing reads the process's own
// environment while other threads may change it.
//
//   auto env = base::env::Environment::of_process();   // at start, before any thread
//   env.get("HOME");                                      // "/home/ada", or none
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::env {

class Environment {
 public:
  // Holds no variable at all.
  Environment();
  // "NAME=value" entries; a later entry of the same name wins.
  explicit Environment(std::vector<std::string> entries);

  // A copy of the process's environment as it is now.
  static Environment of_process();

  // The value of `name` as set (empty allowed), or none when it is not set.
  std::optional<std::string_view> get(std::string_view name) const;

  // Copies with one variable set (replacing any earlier value) or removed.
  Environment with(std::string_view name, std::string_view value) const;
  Environment without(std::string_view name) const;

  // One "NAME=value" per variable, in the order they were first set.
  const std::vector<std::string>& entries() const { return *entries_; }

 private:
  // Shared, never changed: copies are cheap and safe to hand to any thread.
  std::shared_ptr<const std::vector<std::string>> entries_;
};

}  // namespace base::env
