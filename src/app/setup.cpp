#include "app/setup.h"

#include <system_error>

#include "config/identity.h"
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

  core::RuntimeInfo info{python, core::read_stamp(runtime_dir), core::read_home_override()};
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
  shell.on_second_instance([&app](const std::vector<std::string>& second_args, const std::string& cwd) {
    launcher::on_second_instance(app, second_args, cwd);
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
  if (out.models_watch) device::start_models_watch(app.launcher.watch, app);
  shell.step_done("models watcher started");
  if (auto tray = engine::build_tray(*out.app); !tray) return tray;
  shell.step_done("tray built");

  // The last step: automatic update checks for as long as the process lives.
  out.app->update_feed = out.update_feed;
  if (out.update_checks) {
    core::App* handle = &*out.app;
    (void)launcher::start_update_checks(*handle, [handle] { engine::refresh_tray(*handle); });
  }
  shell.step_done("update checks started");
  return {};
}

void on_run_event(Instance& instance, shell::RunEvent event) {
  if (event == shell::RunEvent::exit && instance.launcher) device::stop_models_watch(instance.launcher->watch);
}

}  // namespace app
