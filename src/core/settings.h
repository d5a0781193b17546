// The launcher's settings ("launcher.json") and the app windows' frames ("windows.json").
// Reading never fails (defaults on anything unexpected); writing is atomic and reports a
// sentence.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json.h"

namespace core {

struct Settings {
  bool autostart = false;
  bool verdle_on_path = false;
  std::optional<std::string> manual_base;
  bool open_in_browser = false;
  // App id to the version last seen, in byte order; absent means never marked.
  std::optional<std::map<std::string, std::string>> seen;
  std::optional<std::string> dismissed_update;

  bool operator==(const Settings&) const = default;
};

struct Frame {
  double width = 0;
  double height = 0;
  double x = 0;
  double y = 0;

  bool operator==(const Frame&) const = default;
};

using Frames = std::unordered_map<std::string, Frame>;

// A Settings record from a JSON value, or the reason it is not one. A key given twice
// inside "seen" keeps the later value; `parsed` tells which keys were given twice.
std::expected<Settings, std::string> settings_from_json(const base::json::Value& v,
                                                        const base::json::Parsed* parsed = nullptr);

Settings read_settings(const std::filesystem::path& folder);
Frames read_frames(const std::filesystem::path& folder);
Settings parse_settings(std::string_view bytes);
Frames parse_frames(std::string_view bytes);

base::json::Ordered settings_json(const Settings& s);
base::json::Ordered frames_json(const Frames& frames);

std::expected<void, std::string> save_settings(const std::filesystem::path& folder, const Settings& s);
std::expected<void, std::string> save_frames(const std::filesystem::path& folder, const Frames& frames);

}  // namespace core
