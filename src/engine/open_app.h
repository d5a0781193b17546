// Opening a running app: in the default browser, or in a launcher window of its own that
// stays on the app's origin, saves downloads into Downloads and remembers its frame.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher.h"
#include "engine/app_commands.h"

namespace engine {

// {"id", "url", "where": "browser" | "window"}
Task open_app(core::App& app, std::string id, std::optional<std::string> name);

std::expected<void, core::EngineError> open_app_window(core::App& app, const std::string& id,
                                                       const std::string& title, const std::string& url);

// The authority of a plain HTTP address on localhost or 127.0.0.1 with a port, or none.
std::optional<std::string_view> loopback_authority(std::string_view url);

std::optional<core::Frame> saved_frame_for(const core::Frames& frames, const std::string& id);

// Whether a navigation stays in the app's window; anything else goes to the browser.
bool on_app_navigation(shell::Shell& shell, const std::string& origin, const std::string& url);
void on_app_download(const std::optional<std::filesystem::path>& folder, shell::DownloadEvent& event);
// The file name a download is saved under: the URL path's last segment, else "download".
std::string download_name(std::string_view url);

// Records the frame on moves and resizes; a close request also writes "windows.json".
void on_app_window_event(core::App& app, const std::string& id, shell::Window& window,
                         const shell::WindowEvent& event);

}  // namespace engine
