/*
 * Asks one address whether the device's model API answers there, using a single GET of the cleaned
 * address plus "/models", and turns the outcome into a ProbeReport. probe_verdict judges a status
 * and probe_cleaned maps transport failures onto reports. probe_device runs the probe blocking,
 * while device_probe runs it on the blocking pool and always yields a report.
 */
#include "device/probe.h"

#include <chrono>
#include <utility>

#include "base/http.h"
#include "base/text.h"
#include "config/identity.h"

namespace device {

namespace {

using namespace std::chrono_literals;

constexpr auto probe_time_limit = 4s;

// Leaves found and open false; used both when no response head came back and when the blocking job
// gave no result.
ProbeReport nothing_answered(std::string base) {
  return ProbeReport{std::move(base), false, "Nothing answered there.", false};
}

// With no address given, the built-in one is used; either way it is trimmed and loses trailing
// slashes, e.g. " host/v1// " becomes "host/v1".
std::string chosen_base(const std::optional<std::string>& base) {
  return clean_base(base ? std::string_view(*base) : default_device_base);
}

ProbeReport probe_cleaned(std::string cleaned) {
  base::http::Request request;
  request.url = cleaned + "/models";
  request.timeout = probe_time_limit;
  request.user_agent = std::string(config::user_agent);

  auto answer = base::http::send(request);
  if (answer) return probe_verdict(std::move(cleaned), answer->status);
  switch (answer.error().stage) {
    case base::http::Stage::setup:
      return ProbeReport{std::move(cleaned), false,
                         "The launcher could not open a connection: " + answer.error().text + ".", false};
    case base::http::Stage::head:
      break;
    case base::http::Stage::body:
      // The head came: its status is the whole answer, whatever became of the body.
      return probe_verdict(std::move(cleaned), answer.error().status);
  }
  return nothing_answered(std::move(cleaned));
}

}  // namespace

base::json::Ordered write_probe_report(const ProbeReport& report) {
  base::json::Ordered out = base::json::Ordered::object();
  out["base"] = report.base;
  out["found"] = report.found;
  out["detail"] = report.detail ? base::json::Ordered(*report.detail) : base::json::Ordered(nullptr);
  out["open"] = report.open;
  return out;
}

std::string clean_base(std::string_view base) {
  std::string_view s = base::text::trim(base);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

ProbeReport probe_verdict(std::string base, long status) {
  // Only 200 sets found. A 401 or 403 leaves found false but sets open with no detail, and any
  // other status, e.g. 500, gives the detail "It answered 500."
  ProbeReport report{std::move(base), false, std::nullopt, false};
  switch (status) {
    case 200:
      report.found = true;
      report.open = true;
      break;
    case 401:
    case 403:
      report.open = true;
      break;
    case 404:
      report.detail = "Something answered there, but it is not a Zindle.";
      break;
    default:
      report.detail = "It answered " + std::to_string(status) + ".";
      break;
  }
  return report;
}

ProbeReport probe_device(const std::optional<std::string>& base) { return probe_cleaned(chosen_base(base)); }

base::tasks::Task<base::json::Ordered> device_probe(core::App& app, std::optional<std::string> base) {
  // The HTTP client blocks for the whole exchange, so the request runs on the blocking
  // pool rather than holding a task worker for up to 4 seconds.
  std::string cleaned = chosen_base(base);
  auto job = [cleaned] { return probe_cleaned(cleaned); };
  auto probing = app.runtime.blocking(std::move(job));
  auto probed = co_await probing;
  // A failed blocking job is reported as nothing answered at the cleaned address, not as an error,
  // so this task yields a report in every case.
  if (probed) co_return write_probe_report(*probed);
  co_return write_probe_report(nothing_answered(std::move(cleaned)));
}

}  // namespace device
