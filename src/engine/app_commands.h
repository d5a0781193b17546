// The engine-backed app commands: list, status, check, doctor, install and update with
// progress, start, stop and remove; and the tray rebuild they start.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/tasks.h"
#include "core/launcher.h"
#include "core/trouble.h"

namespace engine {

using Answer = std::expected<base::json::Value, core::EngineError>;
using Task = base::tasks::Task<Answer>;

// The blocking job every status run shares: the command, the tray rebuild and open_app.
Answer status_job(const core::RuntimeInfo& runtime);

Task verdle_list(core::App& app);
Task verdle_status(core::App& app);
Task verdle_check(core::App& app);
Task verdle_doctor(core::App& app);
Task verdle_install(core::App& app, std::string id);
Task verdle_update(core::App& app, std::string id);
Task verdle_start(core::App& app, std::string id, std::optional<std::uint16_t> port, bool load);
Task verdle_stop(core::App& app, std::string id);
// Answers the engine's sentence as a JSON string.
Task verdle_remove(core::App& app, std::string id, bool purge);

}  // namespace engine
