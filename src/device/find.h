// The device search: the engine's "device --find" answer, passed on as it is. An engine
// too old to know "--find" is answered as a search that cannot be made, so that the page
// offers to type the address in instead of showing an error.
#pragma once

#include <string_view>

#include "base/json.h"
#include "core/launcher.h"
#include "engine/app_commands.h"

namespace device {

// The engine run: "device --find", 180 s.
engine::Answer device_find_job(const core::RuntimeInfo& runtime);

// True when a failure's message is an argument parser's refusal of "--find".
bool find_is_unknown(std::string_view message);

// {"blocked": false, "command": "device", "found": [], "ok": false, "unsupported": true}
base::json::Value older_engine_answer();

engine::Task device_find(core::App& app);

}  // namespace device
