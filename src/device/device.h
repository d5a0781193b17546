// The device address on file and the device save. The engine keeps the address and the
// key; the launcher reads the address back from the engine's "device.json" and hands a
// new key to the engine on its standard input, never on a command line.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/tasks.h"
#include "core/launcher.h"
#include "core/trouble.h"

namespace device {

struct DeviceInfo {
  std::optional<std::string> base;  // exactly as the device file holds it
  bool configured() const { return base.has_value(); }
};

// The "base" text of "device.json" in the launcher's folder; absent for every problem.
DeviceInfo read_device_base(const core::RuntimeInfo& runtime);

// {"base": text or null, "configured": true or false}
base::json::Ordered write_device_info(const DeviceInfo& info);

// The engine's "device --base <base> --key-stdin" with `key` on its standard input.
std::expected<void, core::EngineError> device_save_job(const core::RuntimeInfo& runtime, const std::string& base,
                                                       const std::string& key);

// Saves through the engine, then answers what the device file holds; "apps:changed" on
// success.
base::tasks::Task<std::expected<base::json::Ordered, core::EngineError>> device_save(core::App& app,
                                                                                      std::string base,
                                                                                      std::string key);

}  // namespace device
