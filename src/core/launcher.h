// The Launcher: the one shared state of the process, built by setup and reached by every
// handler through App. Each mutable part has a mutex of its own; no code path holds two.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/tasks.h"
#include "config/identity.h"
#include "core/runtime_info.h"
#include "core/settings.h"
#include "shell/shell.h"

namespace core {

// A launcher update a check found; notes and date are absent when the feed gives none.
struct PendingUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;

  bool operator==(const PendingUpdate&) const = default;
};

// The models watcher's handles, shared with the watcher's thread.
struct ModelsWatch {
  std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  struct ChildSlot {
    std::mutex mutex;
    std::optional<int> pid;  // the engine child the watcher runs now
  };
  std::shared_ptr<ChildSlot> child = std::make_shared<ChildSlot>();
};

struct ModelsCache {
  std::mutex mutex;
  std::optional<base::json::Value> snapshot;
  std::atomic<std::uint64_t> revision{0};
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
  std::filesystem::path update_ca_bundle{};
};

}  // namespace core
