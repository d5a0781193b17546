// The Launcher: the one shared state of the process, built by setup and reached by every
// handler through App. Each mutable part has a mutex of its own; no code path holds two.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/process.h"
#include "base/tasks.h"
#include "config/identity.h"
#include "core/runtime_info.h"
#include "core/settings.h"
#include "core/snapshot.h"
#include "shell/shell.h"

namespace core {

// A launcher update a check found; notes and date are absent when the feed gives none.
struct PendingUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;

  bool operator==(const PendingUpdate&) const = default;
};

// The models watcher's handles, shared with every watcher thread.
struct ModelsWatch {
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  struct ChildSlot {
    std::mutex mutex;
    std::optional<base::process::Child> child;  // the watch child the current thread started
  };
  std::shared_ptr<ChildSlot> child = std::make_shared<ChildSlot>();
  // The watcher's threads and readers still running, so that the Launcher is not taken
  // down under them; its condition also wakes a watcher's waits when it is stopped.
  struct Threads {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned live = 0;
  };
  std::shared_ptr<Threads> threads = std::make_shared<Threads>();
};

// The latest Snapshot; the revision moves with every change the watcher accepts, so a
// model command can tell whether its own answer is older than the cache.
struct ModelsCache {
  std::mutex mutex;
  std::optional<Snapshot> snapshot;
  std::atomic<std::uint64_t> revision{0};

  std::optional<Snapshot> copy() {
    std::lock_guard lock(mutex);
    return snapshot;
  }
};

template <class T>
struct Guarded {
  std::mutex mutex;
  T value;

  T copy() {
    std::lock_guard lock(mutex);
    return value;
  }
  void set(T v) {
    std::lock_guard lock(mutex);
    value = std::move(v);
  }
};

struct Launcher {
  Launcher(RuntimeInfo runtime_info, Settings s, Frames f)
      : runtime(std::move(runtime_info)) {
    settings.value = std::move(s);
    frames.value = std::move(f);
  }

  const RuntimeInfo runtime;
  ModelsWatch watch;
  Guarded<Settings> settings;
  Guarded<Frames> frames;
  Guarded<std::optional<std::string>> deep_link;
  ModelsCache models;
  Guarded<std::optional<PendingUpdate>> pending_update;

  // Serialises the Settings writers (copy, change, save, replace) so that two writers
  // that interleave cannot drop each other's change; the settings mutex itself is still
  // taken only for the copy and the replace.
  std::mutex settings_writer;
};

// Changes the Settings on a copy, saves it to "launcher.json", runs `after_save`, and only
// then replaces the Settings in memory. Answers the new Settings, or the save's sentence
// (memory untouched then).
std::expected<Settings, std::string> change_settings(
    Launcher& launcher, const std::function<void(Settings&)>& change,
    const std::function<void(const Settings&)>& after_save = {});

// The application handle every command body, hook and task gets.
struct App {
  shell::Shell& shell;
  Launcher& launcher;
  base::tasks::Runtime& runtime;
  // Where manifests and app icons come from: the built-in service address; tests hand
  // the code a stand-in's address instead.
  std::string service = std::string(config::site);
  // The configured update feed; VERDLE_LAUNCHER_UPDATE_FEED still overrides it at every
  // check. Tests point it at a stand-in, whose certificate they name in update_ca_bundle.
  std::string update_feed = std::string(config::update_endpoint);
  std::filesystem::path update_ca_bundle{std::string(config::service_ca_bundle)};
  // The only certificates trusted for `service`; empty: the system's store.
  std::filesystem::path service_ca_bundle{std::string(config::service_ca_bundle)};
  // Run after the main window has been shown again (setup sets it to start the models
  // watcher, which lives above this layer).
  std::function<void()> on_main_shown{};
};

}  // namespace core
