/*
 * Reads the device address back from the engine's device file, and saves a new address and key by
 * running the engine. device_save runs device_save_job through run_blocking, then reads the file
 * again, so its answer shows what the engine stored rather than what was sent, and tells the page
 * that apps changed.
 */
#include "device/device.h"

#include <unistd.h>

#include "base/files.h"
#include "base/process.h"
#include "base/text.h"
#include "core/run_blocking.h"
#include "engine/runner.h"

namespace device {

DeviceInfo read_device_base(const core::RuntimeInfo& runtime) {
  auto text = base::files::read_all(core::launcher_dir(runtime) / "device.json");
  // A missing file, text that is not valid UTF-8, a parse failure, a non-object, or a "base" that
  // is missing or not text all give the empty DeviceInfo, which reads as not configured.
  if (!text || !base::text::is_valid_utf8(*text)) return {};
  auto parsed = base::json::parse(*text);
  if (!parsed || !parsed->value.is_object()) return {};
  auto it = parsed->value.find("base");
  if (it == parsed->value.end() || !it->is_string()) return {};
  return DeviceInfo{it->get<std::string>()};
}

base::json::Ordered write_device_info(const DeviceInfo& info) {
  base::json::Ordered out = base::json::Ordered::object();
  out["base"] = info.base ? base::json::Ordered(*info.base) : base::json::Ordered(nullptr);
  out["configured"] = info.configured();
  return out;
}

std::expected<void, core::EngineError> device_save_job(const core::RuntimeInfo& runtime, const std::string& base,
                                                       const std::string& key) {
  auto command =
      engine::build_engine_command(runtime, {"device", "--base", engine::EngineArg::value(base), "--key-stdin"});
  if (!command) return std::unexpected(std::move(command.error()));
  engine::write_python_setting(runtime);
  auto started = engine::start_engine(*command, base::process::Input::pipe);
  if (!started) return std::unexpected(std::move(started.error()));
  base::process::Child child = std::move(*started);

  const int input = child.take_stdin();
  // The write end is closed whether or not the write worked, and that close is what tells the
  // engine its input has ended.
  auto handed = base::process::write_all(input, key);
  ::close(input);
  if (!handed) {
    // Killed and reaped at once (a killed child ends at once), so no zombie is left
    // behind; dropping the child closes its pipes.
    (void)child.kill();
    (void)child.wait();
    return std::unexpected(core::engine_error("The key could not be handed to the verdle: " + handed.error() + "."));
  }

  auto ran = engine::finish_engine_run(runtime, std::move(child), 180, {});
  if (!ran) return std::unexpected(std::move(ran.error()));
  // A run counts as saved when it reports success, or when it prints anything on standard output
  // even with a failing status.
  if (ran->success || !base::text::is_blank(ran->out)) return {};
  // Otherwise the message is the last non-blank standard-error line, or the silent-stop wording
  // when there is none: lines ["error: bad key", ""] give "error: bad key".
  std::string message = engine::silent_stop_message();
  for (auto it = ran->err_lines.rbegin(); it != ran->err_lines.rend(); ++it) {
    if (!base::text::is_blank(*it)) {
      message = *it;
      break;
    }
  }
  return std::unexpected(core::engine_error(std::move(message), std::move(ran->err_lines)));
}

base::tasks::Task<std::expected<base::json::Ordered, core::EngineError>> device_save(core::App& app, std::string base,
                                                                                      std::string key) {
  auto runtime = engine::clone_runtime_info(app.launcher);
  auto job = [runtime, base = std::move(base), key = std::move(key)]() -> std::expected<bool, core::EngineError> {
    auto saved = device_save_job(runtime, base, key);
    if (!saved) return std::unexpected(std::move(saved.error()));
    return true;
  };
  auto saved = co_await core::run_blocking<bool>(app.runtime, std::move(job));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  auto info = read_device_base(app.launcher.runtime);
  app.shell.emit("apps:changed", nullptr);
  co_return write_device_info(info);
}

}  // namespace device
