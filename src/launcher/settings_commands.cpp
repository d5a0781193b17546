#include "launcher/settings_commands.h"

namespace launcher {

core::Settings settings_read(core::App& app) { return app.launcher.settings.copy(); }

std::expected<core::Settings, std::string> settings_write(core::App& app, const core::Settings& next) {
  return core::change_settings(
      app.launcher,
      [&](core::Settings& s) {
        s.autostart = next.autostart;
        s.verdle_on_path = next.verdle_on_path;
        s.manual_base = next.manual_base;
        s.open_in_browser = next.open_in_browser;
      },
      [&](const core::Settings& saved) { apply_autostart(app.shell, saved.autostart); });
}

void apply_autostart(shell::Shell& shell, bool enabled) {
  // The registration may disagree with the setting until the next start; nothing to tell.
  (void)(enabled ? shell.autostart_enable() : shell.autostart_disable());
}

}  // namespace launcher
