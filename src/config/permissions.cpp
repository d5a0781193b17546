/*
 * Expands two fixed grant lists into one table of (operation, window label) pairs and answers
 * permission questions from it. expand writes each shared operation once for "main" and once for
 * "about", then each main-only operation for "main" alone. entries keeps that table in a
 * function-local static, and by_operation indexes it by operation name, so allowed needs one map
 * lookup and then tries each window pattern with glob_match. opener_scope_allows runs the same
 * matcher over the fixed opener patterns. Both tables are built on first use and never change
 * afterwards.
 */
#include "config/permissions.h"

#include <map>
#include <vector>

namespace config {

namespace {

// Granted to the main and the About window.
constexpr std::string_view both_windows[] = {
    // application facts
    "app.bundle_type", "app.identifier", "app.name", "app.register_listener", "app.remove_listener",
    "app.supports_multiple_windows", "app.shell_version", "app.version",
    // events
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    // images
    "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
    // menus
    "menu.append", "menu.create_default", "menu.get", "menu.insert", "menu.is_checked", "menu.is_enabled",
    "menu.items", "menu.new", "menu.popup", "menu.prepend", "menu.remove", "menu.remove_at",
    "menu.set_accelerator", "menu.set_as_app_menu", "menu.set_as_help_menu", "menu.set_as_window_menu",
    "menu.set_as_windows_menu", "menu.set_checked", "menu.set_enabled", "menu.set_icon", "menu.set_text",
    "menu.text",
    // link opener
    "opener.open_url", "opener.reveal_item_in_dir",
    // paths
    "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join", "path.normalize",
    "path.resolve", "path.resolve_directory",
    // resources
    "resources.close",
    // tray
    "tray.get_by_id", "tray.new", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
    "tray.set_icon_with_as_template", "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path",
    "tray.set_title", "tray.set_tooltip", "tray.set_visible",
    // web views
    "webview.list", "webview.toggle_devtools", "webview.position", "webview.size",
    // windows
    "window.activity_name", "window.available_monitors", "window.current_monitor", "window.cursor_position",
    "window.list", "window.inner_position", "window.inner_size", "window.toggle_maximize", "window.is_always_on_top",
    "window.is_closable", "window.is_decorated", "window.is_enabled", "window.is_focused", "window.is_fullscreen",
    "window.is_maximizable", "window.is_maximized", "window.is_minimizable", "window.is_minimized",
    "window.is_resizable", "window.is_visible", "window.monitor_from_point", "window.outer_position",
    "window.outer_size", "window.primary_monitor", "window.scale_factor", "window.scene_identifier", "window.theme",
    "window.title",
};

// Granted to the main window alone.
constexpr std::string_view main_only[] = {
    "deep_link.get_current",
    "updater.check", "updater.download", "updater.download_and_install", "updater.install",
    "window.start_dragging",
};

// The order is what permission_entries shows: each shared operation followed at once by its
// "about" copy, then the main-only operations. The reserve counts exactly that many entries, so
// the vector never reallocates while it is filled.
std::vector<Permission> expand() {
  std::vector<Permission> out;
  out.reserve(2 * std::size(both_windows) + std::size(main_only));
  for (auto op : both_windows) {
    out.push_back({op, "main"});
    out.push_back({op, "about"});
  }
  for (auto op : main_only) out.push_back({op, "main"});
  return out;
}

const std::vector<Permission>& entries() {
  static const std::vector<Permission> table = expand();
  return table;
}

// The window patterns of each operation, so a call costs one lookup.
const std::map<std::string_view, std::vector<std::string_view>, std::less<>>& by_operation() {
  // Each operation collects the labels of all its entries, e.g. "window.title" gets {"main",
  // "about"} and "updater.check" gets {"main"}.
  static const auto table = [] {
    std::map<std::string_view, std::vector<std::string_view>, std::less<>> out;
    for (const auto& p : entries()) out[p.operation].push_back(p.window);
    return out;
  }();
  return table;
}

}  // namespace

std::span<const Permission> permission_entries() { return entries(); }

bool is_builtin_operation(std::string_view operation) { return by_operation().contains(operation); }

// Pages other than the launcher's own are refused before any lookup, and so are unknown
// operations. E.g. "updater.check" from "about" finds only the pattern "main", glob_match("main",
// "about") fails, and the call is denied.
bool allowed(std::string_view operation, std::string_view window_label, bool own_page) {
  if (!own_page) return false;
  const auto it = by_operation().find(operation);
  if (it == by_operation().end()) return false;
  for (auto pattern : it->second) {
    if (glob_match(pattern, window_label)) return true;
  }
  return false;
}

bool opener_scope_allows(std::string_view url) {
  for (auto pattern : opener_scope) {
    if (glob_match(pattern, url)) return true;
  }
  return false;
}

// Trace of "a*c" against "abcc": the star first takes nothing, and 'c' fails against 'b'. The star
// then takes "b", 'c' matches, and the pattern ends while one 'c' is left. The star takes "bc",
// the last 'c' matches, and the result is true.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy with one back-track point: the last "*" seen takes one more character on a miss.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped just above, so any pattern left here means the text ended too
  // early, e.g. "ab" against "a". An empty pattern matches only empty text.
  return p == pattern.size();
}

}  // namespace config
