// The catalog cards' seed piles and comment counts: one request for every card, and only
// when that gives nothing usable, one request per app, all at once. Never fails: what
// cannot be learnt is left out or counted as 0.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/tasks.h"
#include "core/launcher.h"
#include "service/requests.h"

namespace service {

inline constexpr std::chrono::seconds counts_time_limit{12};

// Keeps, in order and with repeats, the ids made only of "a"-"z", "0"-"9" and "-".
std::vector<std::string> valid_app_ids(const std::vector<std::string>& ids);

// A whole number without fraction or exponent within 64 bits counts as itself, an array
// as its length, anything else (a missing value too) as 0.
std::uint64_t count_of(const base::json::Value* value);

struct AppCounts {
  std::uint64_t seeds = 0;
  std::uint64_t comments = 0;

  bool operator==(const AppCounts&) const = default;
};

using CountsById = std::map<std::string, AppCounts>;

// The bulk reply {"apps": {id: {"seeds", "comments"}}} read for `ids`: every id gets an
// entry, 0 and 0 when the reply has none for it. None when the reply is not of that form.
std::optional<CountsById> read_bulk_counts(std::string_view text, const std::vector<std::string>& ids);

// One app's social reply as counts ("thumbs" and "comments"); none when it is not JSON.
std::optional<AppCounts> read_app_counts(std::string_view text);

// {id: {"seeds", "comments", "stack"}} in the ids' byte order.
base::json::Ordered write_counts(const CountsById& counts);

// Blocking: the whole command against the service's built-in address (never the site
// override), without a token.
base::json::Ordered seed_counts(const Endpoint& service, const std::vector<std::string>& ids);

// "social_counts": seed_counts at app.service on the blocking pool.
base::tasks::Task<base::json::Ordered> social_counts(core::App& app, std::vector<std::string> ids);

}  // namespace service
