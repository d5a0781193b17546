// The lines of the engine's "models --watch" child, applied to a snapshot one after another.
#include <variant>

#include "device/models_watch.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::Snapshot snapshot;
  for (std::string_view line : fuzz::lines(fuzz::text(data, size))) {
    auto read = device::read_watch_line(line);
    if (auto* change = std::get_if<device::ModelsChange>(&read)) {
      device::apply_change(snapshot, *change);
      (void)base::json::write_compact(device::models_change_json(*change));
    }
  }
  return 0;
}
