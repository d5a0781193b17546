// The models watcher: keeps the engine's "models --watch" child running while the main
// window is in use, applies its change lines to the cached Snapshot and tells the pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "core/launcher.h"
#include "core/snapshot.h"

namespace device {

// One change the engine reported; also the payload of "models:change".
struct ModelsChange {
  std::string event;  // "loaded", "unloaded" or "changed"
  std::string id;
  std::optional<std::string> kind;
  std::optional<std::int64_t> units;
  std::optional<std::string> state;
  core::Npu npu;

  bool operator==(const ModelsChange&) const = default;
};

// A line that asks for nothing, a sentence for "models:trouble", or a change.
struct Ignored {
  bool operator==(const Ignored&) const = default;
};
using WatchLine = std::variant<Ignored, std::string, ModelsChange>;

// One line of the watch child's standard output, without its line end.
WatchLine read_watch_line(std::string_view line);

void apply_change(core::Snapshot& snapshot, const ModelsChange& change);

base::json::Ordered models_change_json(const ModelsChange& change);

// Starts the watcher thread unless one is running; never waits.
void start_models_watch(core::ModelsWatch& watch, core::App& app);

// Marks the watcher stopped and ends the child it runs; the thread leaves by itself.
void stop_models_watch(core::ModelsWatch& watch);

// Stops the watcher and waits, at most `most`, until its threads and readers have ended;
// false when some are still running. For tearing down a Launcher inside a process.
bool end_models_watch(core::ModelsWatch& watch, std::chrono::milliseconds most);

}  // namespace device
