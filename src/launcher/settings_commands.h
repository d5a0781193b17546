// The settings view's two commands and start at login.
#pragma once

#include <expected>
#include <string>

#include "core/launcher.h"

namespace launcher {

core::Settings settings_read(core::App& app);

// Takes the four page-owned members from `next`; "seen" and "dismissedUpdate" stay the
// launcher's. Saves, then applies start at login, then replaces the Settings in memory.
std::expected<core::Settings, std::string> settings_write(core::App& app, const core::Settings& next);

// Follows the setting with the system's registration; failures are ignored.
void apply_autostart(shell::Shell& shell, bool enabled);

}  // namespace launcher
