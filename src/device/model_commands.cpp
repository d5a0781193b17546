/*
 * Runs the engine's model listing or model load through run_and_collect. It notes the cache
 * revision, runs the engine through run_blocking, and settles the answer against the cache before
 * building the needs report. The models watcher moves that revision on each change it applies, and
 * the compare under the cache mutex decides whether the engine's snapshot or the cached one is
 * reported.
 */
#include "device/model_commands.h"

#include <mutex>
#include <optional>
#include <utility>

#include "core/run_blocking.h"
#include "engine/runner.h"
#include "engine/tray.h"

namespace device {

namespace {

// The revision is read before anything else, so a change the watcher accepts at any
// point of the run is seen at the compare.
engine::Task run_and_collect(core::App& app, std::function<engine::Answer(const core::RuntimeInfo&)> run,
                             std::vector<AppNeeds> apps, bool rebuild_tray) {
  const std::uint64_t start_revision = app.launcher.models.revision.load();
  auto runtime = engine::clone_runtime_info(app.launcher);
  auto job = [runtime = std::move(runtime), run = std::move(run)] { return run(runtime); };
  auto answer = co_await core::run_blocking<base::json::Value>(app.runtime, std::move(job));
  // An engine failure is passed on untouched, with the cache and the tray left as they were.
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  auto report = collect_models(app.launcher.models, *answer, start_revision, apps);
  if (rebuild_tray) engine::refresh_tray(app);
  co_return report;
}

}  // namespace

engine::Answer models_job(const core::RuntimeInfo& runtime) { return engine::run_engine_json(runtime, {"models"}, 180); }

engine::Answer load_model_job(const core::RuntimeInfo& runtime, const std::string& id) {
  return engine::run_engine_json(runtime, {"models", "--load", engine::EngineArg::model_id(id)}, 900);
}

base::json::Value collect_models(core::ModelsCache& cache, const base::json::Value& answer,
                                 std::uint64_t start_revision, const std::vector<AppNeeds>& apps) {
  std::optional<core::Snapshot> used = core::read_snapshot(answer);
  {
    std::lock_guard lock(cache.mutex);
    if (cache.revision.load() == start_revision) {
      // Example: a run that began at revision 4 still finds 4, so the answer's snapshot replaces
      // the cache, or empties it when the answer did not read; had the watcher moved the revision
      // to 5, the cache would be kept and reported instead.
      cache.snapshot = used;
    } else {
      used = cache.snapshot;
    }
  }
  return build_needs_report(used, apps, answer);
}

engine::Task verdle_models(core::App& app, std::vector<AppNeeds> apps) {
  return run_and_collect(app, models_job, std::move(apps), false);
}

engine::Task verdle_load_model(core::App& app, std::string id, std::vector<AppNeeds> apps) {
  auto run = [id = std::move(id)](const core::RuntimeInfo& runtime) { return load_model_job(runtime, id); };
  return run_and_collect(app, std::move(run), std::move(apps), true);
}

}  // namespace device
