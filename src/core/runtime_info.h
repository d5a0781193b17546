// What the carried runtime says about itself, and the folders the launcher works in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/environment.h"

namespace core {

// The record of "runtime.json".
struct Stamp {
  std::string verdle;
  std::optional<std::string> verdle_from;
  std::string python;
  std::string target;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  bool operator==(const Stamp&) const = default;
};

struct RuntimeInfo {
  std::filesystem::path python;  // "python.exe" in the runtime folder
  Stamp stamp;
  std::optional<std::filesystem::path> home_override;
  // The launcher's environment as it started: children get it, settings come from it.
  base::env::Environment environment;
};

// Reads "runtime.json" in `runtime_dir`; the default Stamp when it cannot be used whole.
Stamp read_stamp(const std::filesystem::path& runtime_dir);
Stamp parse_stamp(std::string_view bytes);

// VERDLE_LAUNCHER_HOME exactly as set, when it is valid text and not blank.
std::optional<std::filesystem::path> read_home_override(const base::env::Environment& env);

// USERPROFILE, else HOME (each when set and valid text, empty allowed), else ".".
std::filesystem::path user_home_dir(const base::env::Environment& env);

std::filesystem::path home_dir(const RuntimeInfo& runtime);
// ".zindleapps" in the home folder: the launcher's own files.
std::filesystem::path launcher_dir(const RuntimeInfo& runtime);
// "zindleapps" in the home folder: the installed apps.
std::filesystem::path apps_dir(const RuntimeInfo& runtime);

}  // namespace core
