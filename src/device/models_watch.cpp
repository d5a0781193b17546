/*
 * Keeps an engine "models --watch" child running on a watcher thread and feeds its changes into
 * the model cache. Each child's standard output is read on a thread of its own: a JSON line there
 * becomes a change, which is applied to the cached snapshot, moves the revision and goes to the
 * page, or it becomes a trouble sentence. A second thread drains standard error. Each start moves
 * a generation number, and a thread whose number is no longer current leaves. A stop clears the
 * active flag, wakes waiters and kills the child parked in the shared slot, while LiveThread
 * counts the threads so that end_models_watch can wait for them.
 */
#include "device/models_watch.h"

#include <unistd.h>

#include <algorithm>

#include "base/tasks.h"
#include "base/text.h"
#include "engine/runner.h"
#include "engine/tray.h"

namespace device {

namespace {

using base::json::Value;
using namespace std::chrono_literals;

constexpr std::size_t watcher_stack = std::size_t{2} << 20;
constexpr std::size_t reader_stack = std::size_t{1} << 20;
constexpr auto poll_interval = 300ms;
constexpr auto restart_delay = 2s;
constexpr const char* no_reason = "The verdle stopped watching your Zindle, and did not say why.";

std::optional<std::string> text_member(const Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Counts a thread of the watcher as running until it is dropped.
class LiveThread {
 public:
  explicit LiveThread(std::shared_ptr<core::ModelsWatch::Threads> threads) : threads_(std::move(threads)) {
    std::lock_guard lock(threads_->mutex);
    ++threads_->live;
  }
  LiveThread(LiveThread&&) noexcept = default;
  LiveThread& operator=(LiveThread&&) = delete;
  ~LiveThread() {
    if (!threads_) return;
    {
      std::lock_guard lock(threads_->mutex);
      --threads_->live;
    }
    threads_->changed.notify_all();
  }

 private:
  std::shared_ptr<core::ModelsWatch::Threads> threads_;
};

// Starts `body` on a thread of its own that counts as one of the watcher's.
template <class F>
bool spawn_counted(const core::ModelsWatch& watch, std::size_t stack, F body) {
  // The count is taken before the thread exists and lasts as long as the lambda holding it, so
  // end_models_watch cannot see zero while a spawned thread has yet to run.
  auto live = std::make_shared<LiveThread>(watch.threads);
  return base::tasks::spawn_thread(stack, [live, body = std::move(body)]() mutable {
    body();
    (void)live;
  });
}

// Hands each line (without "\n" or "\r\n") to `each` until the stream ends, whatever the
// bytes are, so the engine never blocks on a full pipe; then closes `fd`.
template <class F>
void each_line(int fd, F&& each) {
  base::process::scan_lines(fd, [&](std::string_view line) {
    // Strips one "\n", and then a "\r" only when a "\n" came before it; a last line with no
    // newline is handed on as it is.
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    each(line);
    return true;
  });
}

void read_models_watch_output(core::App& app, int fd) {
  each_line(fd, [&app](std::string_view line) {
    auto read = read_watch_line(line);
    if (auto* sentence = std::get_if<std::string>(&read)) {
      app.shell.emit("models:trouble", base::json::Ordered(*sentence));
      return;
    }
    auto* change = std::get_if<ModelsChange>(&read);
    if (change == nullptr) return;
    {
      std::lock_guard lock(app.launcher.models.mutex);
      // With no snapshot cached yet the change is not applied, but the revision still moves, so a
      // model command already under way keeps the cache rather than writing its own answer.
      if (app.launcher.models.snapshot) apply_change(*app.launcher.models.snapshot, *change);
    }
    app.launcher.models.revision.fetch_add(1);
    app.shell.emit("models:change", models_change_json(*change));
    engine::refresh_tray(app);
  });
}

void drain_child_stderr(int fd) {
  each_line(fd, [](std::string_view) {});
}

void end_child(std::optional<base::process::Child>& child) {
  if (!child) return;
  (void)child->kill();
  (void)child->wait();
  child.reset();
}

class Watcher {
 public:
  Watcher(core::App& app, const core::ModelsWatch& watch, std::uint64_t generation)
      : app_(app), watch_(watch), generation_(generation) {}

  void run() {
    if (watch_.active->load()) {
      while (current()) {
        if (!pass()) break;
      }
    }
    exit_step();
  }

 private:
  bool current() const { return watch_.active->load() && watch_.generation->load() == generation_; }

  // Sleeps up to `most`; a stop or a newer start wakes it. True while still current.
  bool wait_current(std::chrono::milliseconds most) {
    std::unique_lock lock(watch_.threads->mutex);
    // stop_models_watch changes the active flag and the generation while holding this same mutex
    // and only then notifies, so a stop cannot fall between the check and the sleep.
    watch_.threads->changed.wait_for(lock, most, [this] { return !current(); });
    return current();
  }

  // One child's life; false when the thread should leave.
  bool pass() {
    const core::RuntimeInfo runtime = engine::clone_runtime_info(app_.launcher);
    engine::write_python_setting(runtime);
    auto command = engine::build_engine_command(runtime, {"models", "--watch", "--interval", "3", "--json"});
    auto started = command ? engine::start_engine(*command)
                           : std::expected<base::process::Child, core::EngineError>(std::unexpect, command.error());
    if (!started) {
      app_.shell.emit("models:trouble", base::json::Ordered(started.error().message));
      return wait_current(restart_delay);
    }
    std::optional<base::process::Child> child(std::move(*started));
    const int out = child->take_stdout();
    const int err = child->take_stderr();
    core::App* app = &app_;
    const bool reading = spawn_counted(watch_, reader_stack, [app, out] { read_models_watch_output(*app, out); });
    if (!reading) ::close(out);
    const bool draining = spawn_counted(watch_, reader_stack, [err] { drain_child_stderr(err); });
    if (!draining) ::close(err);

    if (!current() || !reading || !draining) {
      // Without its readers the child could block on a full pipe: end it and try again.
      end_child(child);
      engine::write_python_setting(runtime);
      if (!current()) return false;
      return wait_current(restart_delay);
    }
    bool parked = false;
    {
      std::lock_guard lock(watch_.child->mutex);
      // Asked again under the slot's lock: a stop that came since has already been through
      // the slot, and a newer thread's child may be parked there.
      if (current()) {
        watch_.child->child = std::move(child);  // an earlier, ended child is dropped unkilled
        parked = true;
      } else {
        end_child(child);
      }
    }
    if (!parked) {
      engine::write_python_setting(runtime);
      return false;
    }
    // Polls every 300 ms until a stop or a newer start, an empty slot, a failed try_wait or the
    // child's end; the ended child stays in the slot.
    while (wait_current(poll_interval)) {
      std::lock_guard lock(watch_.child->mutex);
      if (!watch_.child->child) break;
      auto ended = watch_.child->child->try_wait();
      if (!ended || ended->has_value()) break;
    }
    engine::write_python_setting(runtime);
    if (!current()) return false;
    return wait_current(restart_delay);
  }

  void exit_step() {
    std::lock_guard lock(watch_.child->mutex);
    end_child(watch_.child->child);
  }

  core::App& app_;
  core::ModelsWatch watch_;  // shared handles
  std::uint64_t generation_;
};

}  // namespace

WatchLine read_watch_line(std::string_view line) {
  if (!base::text::is_valid_utf8(line)) return Ignored{};
  const std::string_view trimmed = base::text::trim(line);
  if (trimmed.empty()) return Ignored{};
  auto parsed = base::json::parse(trimmed);
  if (!parsed || !parsed->value.is_object()) return Ignored{};
  const Value& v = parsed->value;

  // Any "error" member makes the line a trouble sentence: the error object's "message" text when
  // it has one, otherwise no_reason, so {"error": "x"} also gives no_reason.
  if (auto error = v.find("error"); error != v.end()) {
    if (error->is_object()) {
      if (auto message = text_member(*error, "message")) return *message;
    }
    return std::string(no_reason);
  }
  auto command = text_member(v, "command");
  auto event = text_member(v, "event");
  auto id = text_member(v, "id");
  if (command != "models" || !id || !(event == "loaded" || event == "unloaded" || event == "changed")) {
    return Ignored{};
  }
  ModelsChange change;
  change.event = std::move(*event);
  change.id = std::move(*id);
  change.kind = text_member(v, "kind");
  change.state = text_member(v, "state");
  // A units or npu member that does not read is left absent instead of failing the line:
  // {"command":"models","event":"loaded","id":"a","units":"two"} gives a loaded change for "a"
  // with no units and an empty npu.
  if (auto units = v.find("units"); units != v.end()) {
    if (auto n = core::read_optional_integer(*units)) change.units = *n;
  }
  if (auto npu = v.find("npu"); npu != v.end()) {
    if (auto read = core::read_npu(*npu)) change.npu = *read;
  }
  return change;
}

void apply_change(core::Snapshot& snapshot, const ModelsChange& change) {
  // The NPU figures are replaced on every event, even by all-absent ones, before any early return.
  snapshot.npu = change.npu;
  auto same_id = [&](const core::Model& m) { return m.id == change.id; };
  auto& loaded = snapshot.loaded;
  auto& downloaded = snapshot.downloaded;
  // Unloading moves the model to downloaded with its state cleared, then sorts downloaded by id,
  // so loaded [b] with downloaded [a] becomes loaded [] with downloaded [a, b]. An id that is not
  // loaded changes nothing else, and one already downloaded is only taken out of loaded.
  if (change.event == "unloaded") {
    auto it = std::find_if(loaded.begin(), loaded.end(), same_id);
    if (it == loaded.end()) return;
    core::Model model = std::move(*it);
    loaded.erase(it);
    if (std::any_of(downloaded.begin(), downloaded.end(), same_id)) return;
    model.state.reset();
    downloaded.push_back(std::move(model));
    std::stable_sort(downloaded.begin(), downloaded.end(),
                     [](const core::Model& a, const core::Model& b) { return a.id < b.id; });
    return;
  }
  // Loaded and changed events take the model out of downloaded. One that is not yet loaded is
  // appended with no capability; one already loaded has only the members the change carries
  // overwritten.
  std::erase_if(downloaded, same_id);
  auto it = std::find_if(loaded.begin(), loaded.end(), same_id);
  if (it == loaded.end()) {
    loaded.push_back(core::Model{change.id, change.kind, std::nullopt, change.units, change.state});
    return;
  }
  if (change.kind) it->kind = change.kind;
  if (change.units) it->units = change.units;
  if (change.state) it->state = change.state;
}

base::json::Ordered models_change_json(const ModelsChange& change) {
  using base::json::Ordered;
  auto opt = [](const auto& v) { return v ? Ordered(*v) : Ordered(nullptr); };
  Ordered npu = Ordered::object();
  npu["total"] = opt(change.npu.total);
  npu["used"] = opt(change.npu.used);
  npu["available"] = opt(change.npu.available);
  Ordered out = Ordered::object();
  out["event"] = change.event;
  out["id"] = change.id;
  out["kind"] = opt(change.kind);
  out["units"] = opt(change.units);
  out["state"] = opt(change.state);
  out["npu"] = std::move(npu);
  return out;
}

void start_models_watch(core::ModelsWatch& watch, core::App& app) {
  if (watch.active->exchange(true)) return;
  // fetch_add answers the value before the add, so from 3 the generation becomes 4 and the new
  // thread holds 4; every thread from an earlier start stops being current.
  const std::uint64_t generation = watch.generation->fetch_add(1) + 1;
  core::App* handle = &app;
  const bool started = spawn_counted(watch, watcher_stack, [handle, watch, generation] {
    Watcher(*handle, watch, generation).run();
  });
  // Without a thread nothing watches; a later start may try again.
  if (!started) watch.active->store(false);
}

void stop_models_watch(core::ModelsWatch& watch) {
  {
    std::lock_guard lock(watch.threads->mutex);
    watch.active->store(false);
    watch.generation->fetch_add(1);
  }
  watch.threads->changed.notify_all();
  std::lock_guard lock(watch.child->mutex);
  end_child(watch.child->child);
}

bool end_models_watch(core::ModelsWatch& watch, std::chrono::milliseconds most) {
  stop_models_watch(watch);
  std::unique_lock lock(watch.threads->mutex);
  // Answers false when threads are still counted after `most`; the watch is stopped either way.
  return watch.threads->changed.wait_for(lock, most, [&] { return watch.threads->live == 0; });
}

}  // namespace device
