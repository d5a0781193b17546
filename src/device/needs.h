// The needs report: for each installed app the page names, whether the device's loaded
// models meet the model kinds the app declares, which downloaded model would fill each gap
// within the free NPU units, and one sentence for the user.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/snapshot.h"

namespace device {

// One app's declared model needs, kept exactly as the page sent them.
struct AppNeeds {
  std::string id;
  std::string name;
  std::vector<std::string> needs;
  std::vector<std::string> prefers;

  bool operator==(const AppNeeds&) const = default;
};

// The `apps` argument: an array whose elements are objects {id, name, needs?, prefers?}
// or arrays of two to four values in that order. Any fault refuses the whole list with
// a reason for the argument refusal.
std::expected<std::vector<AppNeeds>, std::string> read_app_needs(const base::json::Value& v);

// {"models", "needs", "shortBy"}. Without a Snapshot `models` is the fallback (or null).
base::json::Value build_needs_report(const std::optional<core::Snapshot>& snapshot, const std::vector<AppNeeds>& apps,
                                     std::optional<base::json::Value> fallback = std::nullopt);

// Downloaded model id to how many units it is larger than what is free now; empty when
// the free units are unknown.
base::json::Value short_by(const core::Snapshot& s);

// "a", "a and b", "a, b and c".
std::string join_words(const std::vector<std::string>& words);

}  // namespace device
