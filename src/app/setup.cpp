#include "app/setup.h"

#include <system_error>

#include "config/identity.h"
#include "core/launcher_folder.h"
#include "core/trouble.h"
#include "device/models_watch.h"
#include "engine/tray.h"
#include "launcher/deep_links.h"
#include "launcher/settings_commands.h"
#include "launcher/update_check.h"

namespace app {

namespace {

// The main window hides instead of closing; the launcher lives on in the tray, and
// nothing watches the device while no one looks.
void on_main_window_event(core::App& app, const std::weak_ptr<shell::Window>& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return;
  event.prevent_close = true;
  if (auto w = window.lock()) (void)w->hide();
  device::stop_models_watch(app.launcher.watch);
}

// A main window hidden before its page loaded stays without the watcher until shown.
void start_after_first_load(core::App& app, bool models_watch, bool update_checks) {
  auto main = app.shell.window("main");
  if (models_watch && main && main->visible()) device::start_models_watch(app.launcher.watch, app);
  engine::refresh_tray(app);
  // The last step: automatic update checks for as long as the process lives.
  if (update_checks) (void)launcher::start_update_checks(app, [&app] { engine::refresh_tray(app); });
  app.shell.step_done("watcher, tray rebuild, update checks started");
}

}  // namespace

shell::Status setup_launcher(shell::Shell& shell, base::tasks::Runtime& runtime, Instance& out) {
  auto resources = shell.resource_dir();
  if (!resources) return std::unexpected(resources.error());

  const auto runtime_dir = *resources / "runtime";
  const auto python = runtime_dir / "python.exe";
  std::error_code ec;
  if (!std::filesystem::exists(python, ec) || ec) {
    auto error = core::engine_error("The Python this app carries is missing from " + runtime_dir.string() +
                                    ". The download is damaged; install the launcher again.");
    return std::unexpected(error.message);
  }
  shell.step_done("carried Python checked");

  core::RuntimeInfo info{python, core::read_stamp(runtime_dir), core::read_home_override(out.environment),
                         out.environment};
  // Before anything reads or writes there; only one launcher runs at a time.
  core::tidy_launcher_folder(core::launcher_dir(info));
  auto settings = core::read_settings(core::launcher_dir(info));
  auto frames = core::read_frames(core::launcher_dir(info));
  out.launcher = std::make_unique<core::Launcher>(std::move(info), std::move(settings), std::move(frames));
  out.app.emplace(core::App{shell, *out.launcher, runtime});
  shell.step_done("files read, Launcher state built");

  launcher::apply_autostart(shell, out.launcher->settings.copy().autostart);
  shell.step_done("start at login applied");

  // No window exists yet: a link from the command line stays pending until a page takes it.
  core::App& app = *out.app;
  const auto args = shell.args();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(launcher::deep_link_prefix)) launcher::handle_deep_link(app, args[i]);
  }
  shell.on_deep_link_urls([&app](const std::string& payload) { launcher::on_deep_link_urls(app, payload); });
  shell.on_second_instance(
      [&app](const std::vector<std::string>& second_args, const std::string& cwd, std::size_t dropped) {
        launcher::on_second_instance(app, second_args, cwd, dropped);
      });
  shell.step_done("deep links handed over");

  shell::WindowSpec want;
  want.label = "main";
  want.url = "index.html";
  want.title = std::string(config::product_name);
  want.size = {1100, 720};
  want.min_size = shell::Size{720, 560};
  want.center = true;
  auto main = shell.create_window(want);
  if (!main) return std::unexpected(main.error());
  (void)(*main)->set_size({1100, 720});
  (void)(*main)->center();
  (*main)->on_event([&app, weak = std::weak_ptr<shell::Window>(*main)](shell::WindowEvent& e) {
    on_main_window_event(app, weak, e);
  });
  app.on_main_shown = [&app] { device::start_models_watch(app.launcher.watch, app); };
  shell.step_done("main window made");
  // Made now, so a tray that cannot be made fails setup before any window is shown.
  if (auto tray = engine::build_tray(app); !tray) return tray;
  shell.step_done("tray made");

  // Engine runs and the update check would only slow the main page down while it starts,
  // and it waits for none of them: they start, in this order, once it has loaded.
  app.update_feed = out.update_feed;
  shell.after_first_load("main", [&app, watch = out.models_watch, checks = out.update_checks] {
    start_after_first_load(app, watch, checks);
  });
  return {};
}

void on_run_event(Instance& instance, shell::RunEvent event) {
  if (event == shell::RunEvent::exit && instance.launcher) device::stop_models_watch(instance.launcher->watch);
}

}  // namespace app
