// The page's quick information commands: the launcher's facts, app logs, the launcher's
// own log, and the open app windows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/launcher.h"

namespace launcher {

// {"version", "verdle", "verdleFrom", "pythonPath", "python", "target", "runtimeFiles",
// "runtimeBytes", "appsDir", "configDir", "catalog", "site"}
base::json::Ordered launcher_info(const core::RuntimeInfo& runtime);

// The last `count` lines of `text`, joined by single line feeds; a line ends at LF and a
// CR just before that LF goes with it.
std::string last_lines(std::string_view text, std::uint64_t count);

// The end of the file that holds its last `count` lines, read from the end backwards:
// the whole file only when it has fewer lines. None when the file is missing, is not a
// regular file, or cannot be read.
std::optional<std::string> read_tail(const std::filesystem::path& file, std::uint64_t count);

// The last lines of the app's "verdle.log", or the sentence for a refused id or no log.
std::expected<std::string, std::string> verdle_log(const core::RuntimeInfo& runtime, const std::string& id,
                                                   std::uint64_t lines);

// Shows "launcher.log" selected in the file manager.
std::expected<void, std::string> open_log(core::App& app);

// The ids of the apps with a window open, in byte order, each once.
std::vector<std::string> open_app_windows(const shell::Shell& shell);

}  // namespace launcher
