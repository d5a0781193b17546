// The model commands: list the device's models, or load one, through the engine, and
// answer the needs report of the result. Both keep the model cache up to date, but never
// over a change the models watcher accepted while their engine run was under way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/launcher.h"
#include "device/needs.h"
#include "engine/app_commands.h"

namespace device {

// The engine runs: "models", 180 s; "models --load <id>", 900 s.
engine::Answer models_job(const core::RuntimeInfo& runtime);
engine::Answer load_model_job(const core::RuntimeInfo& runtime, const std::string& id);

// Settles the engine's answer against the cache: when the revision is still
// `start_revision` the answer (or its absence) becomes the cache, otherwise the cache
// wins. Answers the report of the Snapshot settled on, with `answer` as its fallback.
base::json::Value collect_models(core::ModelsCache& cache, const base::json::Value& answer,
                                 std::uint64_t start_revision, const std::vector<AppNeeds>& apps);

engine::Task verdle_models(core::App& app, std::vector<AppNeeds> apps);
// A successful load also has the tray rebuilt.
engine::Task verdle_load_model(core::App& app, std::string id, std::vector<AppNeeds> apps);

}  // namespace device
