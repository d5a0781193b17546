/*
 * Runs the engine's app commands away from the task workers. Each command copies the launcher's
 * runtime info into a job, which runs the engine with a fixed argument list and limit through
 * core::run_blocking on the app runtime. The result is the engine's JSON or an EngineError. The
 * commands that change apps (install, update, start, stop, remove) then tell the pages and rebuild
 * the tray, but only when the engine succeeded.
 */
#include "engine/app_commands.h"

#include "base/text.h"
#include "core/run_blocking.h"
#include "engine/install_progress.h"
#include "engine/runner.h"
#include "engine/tray.h"

namespace engine {

namespace {

// The verb alone is the whole argument list, e.g. {"status"} with limit 60.
Task query(core::App& app, EngineArg verb, unsigned limit) {
  auto runtime = clone_runtime_info(app.launcher);
  auto job = [runtime = std::move(runtime), verb = std::move(verb), limit] {
    return run_engine_json(runtime, {verb}, limit);
  };
  co_return co_await core::run_blocking<base::json::Value>(app.runtime, std::move(job));
}

// Tells the pages and the tray after a successful change, before the page's answer.
void announce_change(core::App& app) {
  app.shell.emit("apps:changed", nullptr);
  refresh_tray(app);
}

Task install_or_update(core::App& app, EngineArg verb, std::string id) {
  auto runtime = clone_runtime_info(app.launcher);
  shell::Shell& shell = app.shell;
  // The shell is captured by reference and used from the blocking thread while the engine runs, so
  // it must outlive the job. Each step the stderr reader parses is emitted as "install:step",
  // tagged with this app id.
  auto job = [runtime = std::move(runtime), verb = std::move(verb), id, &shell] {
    StderrReader progress = [id, &shell](int fd) {
      return read_install_progress(fd, [&](const InstallStep& step) {
        shell.emit("install:step", install_step_json(id, step));
      });
    };
    return run_engine_json_with(runtime, {verb, EngineArg::app_id(id), "--yes", "--json"}, 900, std::move(progress));
  };
  auto result = co_await core::run_blocking<base::json::Value>(app.runtime, std::move(job));
  if (result) announce_change(app);
  co_return result;
}


}  // namespace

Answer status_job(const core::RuntimeInfo& runtime) { return run_engine_json(runtime, {"status"}, 60); }

Task verdle_list(core::App& app) { return query(app, "list", 180); }
Task verdle_status(core::App& app) { return query(app, "status", 60); }
Task verdle_check(core::App& app) { return query(app, "check", 180); }
Task verdle_doctor(core::App& app) { return query(app, "doctor", 180); }

Task verdle_install(core::App& app, std::string id) { return install_or_update(app, "install", std::move(id)); }
Task verdle_update(core::App& app, std::string id) { return install_or_update(app, "update", std::move(id)); }

Task verdle_start(core::App& app, std::string id, std::optional<std::uint16_t> port, bool load) {
  auto runtime = clone_runtime_info(app.launcher);
  auto job = [runtime = std::move(runtime), id, port, load] {
    // Builds e.g. start my-app --load --port 8080 --python <path>; the Python path is made valid
    // UTF-8 before it becomes an argument.
    EngineArgs args{"start", EngineArg::app_id(id)};
    if (load) args.emplace_back("--load");
    if (port) {
      args.emplace_back("--port");
      args.push_back(EngineArg::value(std::to_string(*port)));
    }
    args.emplace_back("--python");
    args.push_back(EngineArg::value(base::text::to_valid_utf8(runtime.python.string())));
    // With --load the run gets the 900 limit that install uses instead of 180.
    return run_engine_json(runtime, std::move(args), load ? 900 : 180);
  };
  auto result = co_await core::run_blocking<base::json::Value>(app.runtime, std::move(job));
  if (result) announce_change(app);
  co_return result;
}

Task verdle_stop(core::App& app, std::string id) {
  auto runtime = clone_runtime_info(app.launcher);
  auto job = [runtime = std::move(runtime), id] {
    return run_engine_json(runtime, {"stop", EngineArg::app_id(id)}, 180);
  };
  auto result = co_await core::run_blocking<base::json::Value>(app.runtime, std::move(job));
  if (result) announce_change(app);
  co_return result;
}

Task verdle_remove(core::App& app, std::string id, bool purge) {
  auto runtime = clone_runtime_info(app.launcher);
  auto job = [runtime = std::move(runtime), id, purge]() -> Answer {
    EngineArgs args{"remove", EngineArg::app_id(id)};
    if (purge) args.emplace_back("--purge");
    // remove is run for plain text, not JSON, and its output is wrapped as a JSON string value.
    auto text = run_engine(runtime, std::move(args), 180);
    if (!text) return std::unexpected(std::move(text.error()));
    return base::json::Value(std::move(*text));
  };
  auto result = co_await core::run_blocking<base::json::Value>(app.runtime, std::move(job));
  if (result) announce_change(app);
  co_return result;
}

}  // namespace engine
