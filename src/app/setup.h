// Setup, the event loop's first step, and the hooks that decide what closing the main
// window and leaving the launcher mean.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/launcher.h"
#include "shell/shell.h"

namespace app {

// What setup builds: the Launcher and the handle every handler gets.
struct Instance {
  std::unique_ptr<core::Launcher> launcher;
  std::optional<core::App> app;
  // Set before setup: the update feed the automatic checks use, and whether setup starts
  // them at all (tests whose Launcher ends before the process keep them off).
  std::string update_feed = std::string(config::update_endpoint);
  bool update_checks = true;
  // Whether setup starts the models watcher (tests of other parts keep it off).
  bool models_watch = true;
  // The environment the launcher started with; every child and setting is taken from it.
  base::env::Environment environment;
};

// Checks the carried runtime, reads the launcher's files, builds the Launcher into
// `out`, applies start at login, creates the main window and the tray. The models watcher,
// the tray's first rebuild and the update checks start once the main page has loaded.
shell::Status setup_launcher(shell::Shell& shell, base::tasks::Runtime& runtime, Instance& out);

void on_run_event(Instance& instance, shell::RunEvent event);

}  // namespace app
