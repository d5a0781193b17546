// The launcher's own windows: bringing the main window forward, the About window, and
// the About facts.
#pragma once

#include <string>
#include <string_view>

#include "core/launcher.h"

namespace launcher {

void show_main_window(core::App& app);
shell::Status open_about_window(core::App& app);
void close_about_window(core::App& app);

// {"version", "released", "links"}
base::json::Ordered about_info();
// "2026-09-29" → "September 29, 2026"; anything else comes back unchanged.
std::string release_date_text(std::string_view date);
// The release date of `version` in the release notes, formatted, or none.
std::optional<std::string> released(std::string_view notes, std::string_view version);

}  // namespace launcher
