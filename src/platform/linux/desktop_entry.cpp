/*
 * Builds the XDG autostart entry that starts the launcher at login. The program path goes through
 * two escaping passes: first the double-quote quoting, then the entry's string escapes and the
 * doubling of "%". autostart_file names the entry after the identifier under the user's config
 * folder.
 */
#include "platform/linux/desktop_entry.h"

#include "config/identity.h"

namespace platform::linux_gtk {

std::string exec_value(std::string_view program) {
  // Inside double quotes, '"', '`', '$' and '\' take a backslash; then the value as a
  // whole is a string, where a backslash itself is written twice.
  std::string quoted = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';

  std::string out;
  out.reserve(quoted.size());
  for (char c : quoted) {
    switch (c) {
      // This pass doubles every backslash, including those the first pass added, so /opt/$v
      // becomes "/opt/\$v" and then "/opt/\\$v".
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  return out;
}

std::string autostart_entry(const std::filesystem::path& program) {
  std::string name(config::product_name);
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + name + "\n";
  text += "Comment=Starts " + name + " at login\n";
  text += "Exec=" + exec_value(program.native()) + "\n";
  text += "Terminal=false\n";
  text += "StartupNotify=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

std::filesystem::path autostart_file(const std::filesystem::path& config_home) {
  return config_home / "autostart" / (std::string(config::identifier) + ".desktop");
}

}  // namespace platform::linux_gtk
