// The device probe: asks one address whether a Zindle's model API answers there, by the
// status of a GET of the address followed by "/models" alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/tasks.h"
#include "core/launcher.h"

namespace device {

// The device's built-in API address, probed when the page names none.
inline constexpr std::string_view default_device_base = "http://zindle-api.local/v1";

struct ProbeReport {
  std::string base;  // the address as probed
  bool found = false;
  std::optional<std::string> detail;
  bool open = false;

  bool operator==(const ProbeReport&) const = default;
};

// {"base", "found", "detail", "open"}, in that order.
base::json::Ordered write_probe_report(const ProbeReport& report);

// White space around it and every trailing "/" removed.
std::string clean_base(std::string_view base);

// The verdict a status gives the cleaned address `base`.
ProbeReport probe_verdict(std::string base, long status);

// One GET with a 4-second limit; blocks until it has an answer or gives up. None probes
// the built-in address.
ProbeReport probe_device(const std::optional<std::string>& base);

// The probe as a command task; it never fails.
base::tasks::Task<base::json::Ordered> device_probe(core::App& app, std::optional<std::string> base);

}  // namespace device
