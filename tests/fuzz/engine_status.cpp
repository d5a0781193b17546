// The engine's "status" answer as the tray reads it, and the menu laid out from it.
#include "base/json.h"
#include "engine/tray.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = base::json::parse(fuzz::text(data, size));
  if (!parsed) return 0;
  const auto apps = engine::read_running_apps(parsed->value);
  for (const auto& app : apps) (void)engine::app_label(app);
  (void)engine::build_tray_menu(apps, std::nullopt);
  (void)engine::build_tray_menu(apps, std::string("9.9.9"));
  return 0;
}
