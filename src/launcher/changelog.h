// The launcher's release notes, carried in the program; newest release first.
#pragma once

#include <string_view>

namespace launcher {

inline constexpr std::string_view changelog =
    "# Changelog\r\n"
    "\r\n"
    "## 0.1.5 - 2026-09-29\r\n"
    "\r\n"
    "- Apps open in windows of their own and remember where they were.\r\n"
    "- The tray lists running apps with Open, Stop and Update.\r\n"
    "\r\n"
    "## 0.1.4 - 2026-08-12\r\n"
    "\r\n"
    "- Install progress shows each step of the download.\r\n";

}  // namespace launcher
