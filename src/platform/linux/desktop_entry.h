// The XDG autostart entry that starts the launcher at login.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::linux_gtk {

// One program path as an Exec value: quoted, with the quoting and string escapes of the
// Desktop Entry format, and "%" doubled so it is no field code.
std::string exec_value(std::string_view program);

// The whole entry for `program`, started with no arguments.
std::string autostart_entry(const std::filesystem::path& program);

// "{config_home}/autostart/{identifier}.desktop".
std::filesystem::path autostart_file(const std::filesystem::path& config_home);

}  // namespace platform::linux_gtk
