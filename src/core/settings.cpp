/*
 * Converts the settings and window-frame records between JSON and structs, and stores them in the
 * launcher folder. Reading goes through parse_file_text, which turns down text that is not UTF-8
 * or not a JSON object. settings_from_json and parse_frames then check every member, and the read
 * functions turn any failure, a missing file included, into defaults. Writing builds ordered JSON
 * and passes it to save_pretty. save_pretty makes the folder owner-only, writes atomically, and
 * folds the system's reason into a sentence.
 */
#include "core/settings.h"

#include "base/files.h"
#include "base/text.h"
#include "core/launcher_folder.h"

namespace core {

namespace {

using base::json::Value;

std::string wrong_type(std::string_view key, std::string_view expected, const Value& found) {
  return "member " + std::string(key) + " expected " + std::string(expected) + ", found " +
         base::json::describe(found);
}

std::optional<base::json::Parsed> parse_file_text(std::string_view bytes) {
  if (!base::text::is_valid_utf8(bytes)) return std::nullopt;
  auto parsed = base::json::parse(bytes);
  if (!parsed || !parsed->value.is_object()) return std::nullopt;
  return std::move(*parsed);
}

std::expected<void, std::string> save_pretty(const std::filesystem::path& folder, const char* name,
                                             const base::json::Ordered& doc,
                                             std::string_view folder_fail,
                                             std::string_view write_fail) {
  // Replaces the first "{}" in the pattern with the reason. E.g. "disk full" turns "The settings
  // could not be saved: {}." into "The settings could not be saved: disk full.".
  auto fill = [](std::string_view pattern, const std::string& why) {
    std::string out(pattern);
    out.replace(out.find("{}"), 2, why);
    return out;
  };
  // Making the folder first lets the first save work before the folder exists, and any folder it
  // creates is owner-only.
  if (auto made = make_launcher_folder(folder); !made) {
    return std::unexpected(fill(folder_fail, made.error()));
  }
  // The writer cannot fail for these records: every value is a bool, text or double.
  const std::string text = base::json::write_pretty(doc);
  if (auto written = base::files::write_atomic(folder / name, text); !written) {
    return std::unexpected(fill(write_fail, written.error()));
  }
  return {};
}

}  // namespace

std::expected<Settings, std::string> settings_from_json(const Value& v,
                                                        const base::json::Parsed* parsed) {
  if (!v.is_object()) return std::unexpected("expected a settings object, found " + base::json::describe(v));
  static constexpr const char* keys[] = {"autostart",     "verdleOnPath", "manualBase",
                                         "openInBrowser", "seen",         "dismissedUpdate"};
  // Duplicates show only in the parse record, so with a null `parsed` no duplicate check is made.
  if (parsed != nullptr) {
    for (const char* key : keys) {
      if (parsed->has_duplicate(std::string("/") + key)) {
        return std::unexpected("member " + std::string(key) + " is given twice");
      }
    }
  }
  Settings s;
  // A missing boolean keeps its false default. A present non-boolean, e.g. "autostart": 1, fails
  // the whole record with "member autostart expected a boolean, found" and a description of the
  // value.
  for (auto [key, out] : {std::pair{"autostart", &s.autostart}, std::pair{"verdleOnPath", &s.verdle_on_path},
                          std::pair{"openInBrowser", &s.open_in_browser}}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_boolean()) return std::unexpected(wrong_type(key, "a boolean", *it));
    *out = it->get<bool>();
  }
  for (auto [key, out] : {std::pair{"manualBase", &s.manual_base}, std::pair{"dismissedUpdate", &s.dismissed_update}}) {
    auto it = v.find(key);
    // Null and a missing member both leave the option empty, matching the null that settings_json
    // writes.
    if (it == v.end() || it->is_null()) continue;
    if (!it->is_string()) return std::unexpected(wrong_type(key, "a string or null", *it));
    *out = it->get<std::string>();
  }
  // "seen" is rebuilt as a std::map, so its ids come back in byte order whatever order the file
  // had. One non-text version fails the whole record, and the message names it as "seen.<id>".
  if (auto it = v.find("seen"); it != v.end() && !it->is_null()) {
    if (!it->is_object()) return std::unexpected(wrong_type("seen", "an object of strings or null", *it));
    std::map<std::string, std::string> seen;
    for (const auto& [id, version] : it->items()) {
      if (!version.is_string()) return std::unexpected(wrong_type("seen." + id, "a string", version));
      seen[id] = version.get<std::string>();
    }
    s.seen = std::move(seen);
  }
  return s;
}

Settings parse_settings(std::string_view bytes) {
  auto parsed = parse_file_text(bytes);
  if (!parsed) return {};
  // Any error from settings_from_json becomes the defaults, and its sentence is dropped.
  return settings_from_json(parsed->value, &*parsed).value_or(Settings{});
}

Frames parse_frames(std::string_view bytes) {
  auto parsed = parse_file_text(bytes);
  // All or nothing: a duplicate "frames" key, a non-object entry, or a frame missing any of its
  // four numbers empties the whole result.
  if (!parsed || parsed->has_duplicate("/frames")) return {};
  auto it = parsed->value.find("frames");
  if (it == parsed->value.end()) return {};
  if (!it->is_object()) return {};
  Frames frames;
  for (const auto& [id, f] : it->items()) {
    if (!f.is_object()) return {};
    // The JSON pointer escapes "/" and "~" in the id, so id "a/b" is checked under "/frames/a~1b".
    const std::string at = (nlohmann::json::json_pointer("/frames") / id).to_string();
    Frame frame;
    for (auto [key, out] : {std::pair{"width", &frame.width}, std::pair{"height", &frame.height},
                            std::pair{"x", &frame.x}, std::pair{"y", &frame.y}}) {
      auto m = f.find(key);
      // Integers and fractions are both accepted and read as double.
      if (m == f.end() || !m->is_number() || parsed->has_duplicate(at + "/" + key)) return {};
      *out = m->get<double>();
    }
    frames[id] = frame;
  }
  return frames;
}

Settings read_settings(const std::filesystem::path& folder) {
  auto bytes = base::files::read_all(folder / "launcher.json");
  return bytes ? parse_settings(*bytes) : Settings{};
}

Frames read_frames(const std::filesystem::path& folder) {
  auto bytes = base::files::read_all(folder / "windows.json");
  return bytes ? parse_frames(*bytes) : Frames{};
}

// Keys are written in a fixed order, and empty options are written as null rather than left out,
// so every saved file has all six keys.
base::json::Ordered settings_json(const Settings& s) {
  using base::json::Ordered;
  auto optional_text = [](const std::optional<std::string>& t) { return t ? Ordered(*t) : Ordered(nullptr); };
  Ordered out;
  out["autostart"] = s.autostart;
  out["verdleOnPath"] = s.verdle_on_path;
  out["manualBase"] = optional_text(s.manual_base);
  out["openInBrowser"] = s.open_in_browser;
  if (s.seen) {
    Ordered seen = Ordered::object();
    for (const auto& [id, version] : *s.seen) seen[id] = version;
    out["seen"] = std::move(seen);
  } else {
    out["seen"] = nullptr;
  }
  out["dismissedUpdate"] = optional_text(s.dismissed_update);
  return out;
}

// An empty map still writes {"frames": {}}, which parse_frames reads back as empty Frames.
base::json::Ordered frames_json(const Frames& frames) {
  using base::json::Ordered;
  Ordered all = Ordered::object();
  for (const auto& [id, f] : frames) {
    Ordered frame;
    frame["width"] = f.width;
    frame["height"] = f.height;
    frame["x"] = f.x;
    frame["y"] = f.y;
    all[id] = std::move(frame);
  }
  Ordered out;
  out["frames"] = std::move(all);
  return out;
}

std::expected<void, std::string> save_settings(const std::filesystem::path& folder, const Settings& s) {
  return save_pretty(folder, "launcher.json", settings_json(s), "The settings folder could not be made: {}.",
                     "The settings could not be saved: {}.");
}

std::expected<void, std::string> save_frames(const std::filesystem::path& folder, const Frames& frames) {
  return save_pretty(folder, "windows.json", frames_json(frames), "The window sizes could not be saved: {}.",
                     "The window sizes could not be saved: {}.");
}

}  // namespace core
