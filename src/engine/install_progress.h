// Install and update progress: the engine's phase lines on standard error become
// "install:step" events.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace engine {

struct InstallStep {
  std::string phase;
  std::string line;  // trimmed
  float fraction;
  std::optional<std::uint64_t> bytes;
};

// The step a standard-error line announces, if any.
std::optional<InstallStep> read_step(std::string_view line);

// The size of a "Downloading " line: a number and one of KB, MB, GB, byte, bytes.
std::optional<std::uint64_t> download_bytes(std::string_view trimmed_line);

base::json::Ordered install_step_json(std::string_view id, const InstallStep& step);

// Reads standard error to its end, handing every step to `emit` as it comes, and
// answers all lines as read.
std::vector<std::string> read_install_progress(int fd, const std::function<void(const InstallStep&)>& emit);

}  // namespace engine
