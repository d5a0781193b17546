// "launcher.log" in the launcher's folder: lines are appended, never rewritten or read back.
#pragma once

#include <filesystem>
#include <string_view>

namespace launcher {

// Appends `line` and a line feed, making the folder when it is missing; silent on failure.
void append_log_line(const std::filesystem::path& folder, std::string_view line);

}  // namespace launcher
