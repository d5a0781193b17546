/*
 * Applies one settings change: edits a copy under the writer lock, saves it, runs after_save, then
 * publishes it to memory.
 */
#include "core/launcher.h"

namespace core {

std::expected<Settings, std::string> change_settings(
    Launcher& launcher, const std::function<void(Settings&)>& change,
    const std::function<void(const Settings&)>& after_save) {
  std::lock_guard writer(launcher.settings_writer);
  Settings next = launcher.settings.copy();
  change(next);
  if (auto saved = save_settings(launcher_dir(launcher.runtime), next); !saved) {
    return std::unexpected(saved.error());
  }
  if (after_save) after_save(next);
  launcher.settings.set(next);
  return next;
}

}  // namespace core
