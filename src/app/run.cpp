/*
 * Snapshots the environment, builds the configuration context on a thread with its own large stack
 * and waits for it, then gives the shell hooks for setup, page calls and exit events. After the
 * event loop returns, the process ends through _Exit with the loop's code, flushing output but
 * running no static destructors.
 */
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>

#include "app/dispatch.h"
#include "app/setup.h"
#include "config/context.h"

namespace app {

namespace {

// 8u << 20 is 8 × 1,048,576 = 8,388,608 bytes, the 8 MiB stack that the context thread is given,
// as the abort message says.
constexpr std::size_t context_stack = 8u << 20;

}  // namespace

int run(shell::Builder build, int argc, char** argv) {
  // Taken before the first thread starts; nothing reads the process's own afterwards.
  Instance instance;
  instance.environment = base::env::Environment::of_process();
  std::optional<config::Context> context;
  std::promise<bool> built;
  auto done = built.get_future();
  const bool started = base::tasks::spawn_thread(context_stack, [&] {
    try {
      context.emplace(config::build_context());
      built.set_value(true);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "building the application context failed: %s\n", e.what());
      built.set_value(false);
    }
  });
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  // get blocks until the thread has set the promise, so context is either built or its failure
  // already reported before anything reads it; a failed build ends the process with code 101.
  if (!done.get()) {
    std::fflush(nullptr);
    std::_Exit(101);
  }

  base::tasks::Runtime runtime;
  shell::Hooks hooks;
  hooks.setup = [&](shell::Shell& shell) { return setup_launcher(shell, runtime, instance); };
  hooks.command = [&](shell::Shell&, shell::Call& call) {
    // A call that arrives before setup has filled instance.app is answered as unhandled.
    if (!instance.app) return false;
    return dispatch_command(*instance.app, call);
  };
  hooks.run_event = [&](shell::Shell&, shell::RunEvent event) { on_run_event(instance, event); };

  auto application = build(*context, std::move(hooks), argc, argv);
  if (!application) {
    std::fprintf(stderr, "the launcher could not start: %s\n", application.error().c_str());
    std::fflush(nullptr);
    std::_Exit(1);
  }
  const int code = (*application)->run();
  // Tasks and blocking jobs still running are not waited for, and no static may be torn
  // down under them.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace app
