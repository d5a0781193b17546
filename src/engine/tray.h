// The tray: the running apps as the engine's "status" reports them, the menu laid out
// from them, its rebuilds, and what picking an entry does.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/launcher.h"
#include "shell/shell.h"

namespace engine {

inline constexpr const char* tray_id = "verdle-tray";

struct RunningApp {
  std::string id;
  std::vector<std::string> unmet;
  std::optional<std::string> url;
  std::optional<std::string> update_available;
  std::optional<std::string> health;
};

std::optional<RunningApp> read_running_app(const base::json::Value& entry);
std::vector<RunningApp> read_running_apps(const base::json::Value& status);

// "id  port 8765  not answering  update ready  no chat or vision model loaded"
std::string app_label(const RunningApp& app);
shell::Menu build_tray_menu(const std::vector<RunningApp>& apps, const std::optional<std::string>& pending_version);

// Makes the tray with its first menu; the first rebuild is the caller's to start.
shell::Status build_tray(core::App& app);

// Starts one rebuild from a fresh "status" run as a detached task; never waits.
void refresh_tray(core::App& app);

void on_tray_menu(core::App& app, const std::string& id);
void on_tray_icon(core::App& app, const shell::TrayIconEvent& event);

}  // namespace engine
