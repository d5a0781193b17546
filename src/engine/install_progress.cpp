/*
 * Turns the engine's standard-error lines into install steps. read_step trims a line and matches
 * it against a fixed table of phase prefixes or the "Ready" line, giving each match a phase name
 * and a fixed progress fraction. download_bytes adds a byte count to "Downloading " lines.
 * install_step_json shapes a step into an ordered JSON object. read_install_progress runs
 * read_step inside read_lines, so each recognised line reaches `emit` while every line is still
 * collected.
 */
#include "engine/install_progress.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "base/text.h"
#include "engine/runner.h"

namespace engine {

std::optional<std::uint64_t> download_bytes(std::string_view trimmed) {
  constexpr std::string_view prefix = "Downloading ";
  if (!trimmed.starts_with(prefix)) return std::nullopt;
  const auto pieces = base::text::split_white(trimmed.substr(prefix.size()));
  // Needs at least a number and a unit; any words after them are ignored.
  if (pieces.size() < 2) return std::nullopt;

  std::string_view number = pieces[0];
  if (number.starts_with('+')) number.remove_prefix(1);
  // A stream in the classic locale reads the same under every user locale and with every
  // standard library (libc++ 16 has no floating-point from_chars).
  std::istringstream in{std::string(number)};
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail() || !in.eof()) return std::nullopt;

  std::string_view unit = pieces[1];
  while (!unit.empty() && (unit.back() == ',' || unit.back() == '.')) unit.remove_suffix(1);
  double scale = 0;
  if (unit == "KB") {
    scale = 1e3;
  } else if (unit == "MB") {
    scale = 1e6;
  } else if (unit == "GB") {
    scale = 1e9;
  } else if (unit == "byte" || unit == "bytes") {
    scale = 1;
  } else {
    return std::nullopt;
  }
  const double bytes = value * scale;
  // A NaN, zero or negative size yields a count of 0, not "no count".
  if (std::isnan(bytes) || bytes <= 0) return 0;
  // The uint64 maximum rounds up to 2^64 as a double, so any product at or past it is clamped
  // instead of being cast out of range.
  if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

std::optional<InstallStep> read_step(std::string_view line) {
  const std::string_view t = base::text::trim(line);
  struct Phase {
    const char* name;
    std::string_view prefix;
    float fraction;
  };
  static constexpr Phase phases[] = {
      {"resolving", "Looking up ", 0.05f},
      {"downloading", "Downloading ", 0.15f},
      {"verified", "The download matches the checksum", 0.8f},
      {"unpacking", "Unpacking ", 0.85f},
  };
  for (const auto& p : phases) {
    // download_bytes checks its own prefix, so only a "Downloading " line can carry bytes:
    // "Downloading 2.5 MB" gives fraction 0.15 and 2500000 bytes.
    if (t.starts_with(p.prefix)) return InstallStep{p.name, std::string(t), p.fraction, download_bytes(t)};
  }
  if (t == "Ready" || t.starts_with("Ready.")) return InstallStep{"ready", std::string(t), 1.0f, std::nullopt};
  return std::nullopt;
}

base::json::Ordered install_step_json(std::string_view id, const InstallStep& step) {
  base::json::Ordered out;
  out["id"] = id;
  out["phase"] = step.phase;
  out["line"] = step.line;
  out["fraction"] = static_cast<double>(step.fraction);
  out["bytes"] = step.bytes ? base::json::Ordered(*step.bytes) : base::json::Ordered(nullptr);
  return out;
}

std::vector<std::string> read_install_progress(int fd, const std::function<void(const InstallStep&)>& emit) {
  return read_lines(fd, [&](const std::string& line) {
    if (auto step = read_step(line)) emit(*step);
  });
}

}  // namespace engine
