/*
 * Builds and drives the launcher's tray. The menu lists each running app from the engine's status,
 * each with Open, Stop and Update entries, followed by fixed entries for the main window, About
 * and Quit. build_tray creates the tray with a menu showing no apps and registers the menu and
 * icon handlers. refresh_tray later rebuilds the menu from a fresh status query run on a blocking
 * thread. Menu ids of the form "action:appid" go to run_tray_action, which opens, stops or updates
 * the app, then emits "apps:changed" and refreshes the tray again.
 */
#include "engine/tray.h"

#include "base/files.h"
#include "base/png.h"
#include "base/text.h"
#include "config/identity.h"
#include "engine/app_commands.h"
#include "engine/open_app.h"
#include "engine/runner.h"
#include "launcher/windows.h"

namespace engine {

namespace {

using base::json::Value;

// Returns the member only when it exists and is a string.
std::optional<std::string> text_member(const Value& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The port after the url's last ":", up to the next "/": digits, one leading "+" allowed.
std::optional<unsigned> url_port(const std::string& url) {
  std::string_view rest = url;
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos) rest.remove_prefix(colon + 1);
  if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  return base::text::parse_bounded(rest, 65535);
}

shell::MenuItem item(std::string id, std::string text, bool enabled = true) {
  // Every item has no children; items are enabled unless the caller says otherwise.
  return shell::MenuItem{shell::MenuItem::Kind::item, std::move(id), std::move(text), enabled, {}};
}
shell::MenuItem separator() { return shell::MenuItem{shell::MenuItem::Kind::separator, "", "", true, {}}; }

// No picture rather than no tray when the icon file is missing or damaged.
std::optional<shell::Rgba> tray_icon(shell::Shell& shell) {
  auto resources = shell.resource_dir();
  if (!resources) return std::nullopt;
  // The icon is always read from icons/tray/44x44.png under the resource folder.
  auto bytes = base::files::read_all(*resources / "icons" / "tray" / "44x44.png");
  if (!bytes) return std::nullopt;
  auto image = base::png::decode_rgba(*bytes);
  if (!image) return std::nullopt;
  return shell::Rgba{image->width, image->height, std::move(image->rgba)};
}

base::tasks::Task<void> rebuild_tray(core::App& app) {
  auto runtime = clone_runtime_info(app.launcher);
  auto job = [runtime = std::move(runtime)] { return status_job(runtime); };
  auto status = co_await app.runtime.blocking(std::move(job));
  std::vector<RunningApp> apps;
  // A failed status leaves the list empty, so the menu shows "Nothing is running".
  if (status && *status) apps = read_running_apps(**status);
  std::optional<std::string> pending;
  if (auto update = app.launcher.pending_update.copy()) pending = update->version;
  const shell::Menu menu = build_tray_menu(apps, pending);
  // A failed change keeps the old menu; nobody is told.
  if (app.shell.has_tray(tray_id)) (void)app.shell.set_tray_menu(tray_id, menu);
}

Answer tray_engine_job(const core::RuntimeInfo& runtime, const std::string& action, const std::string& id) {
  // An update runs with "--yes" and up to 900 seconds, and a stop gets 180; any other action
  // returns null without running the engine.
  if (action == "update") return run_engine_json(runtime, {"update", EngineArg::app_id(id), "--yes"}, 900);
  if (action == "stop") return run_engine_json(runtime, {"stop", EngineArg::app_id(id)}, 180);
  return Value(nullptr);
}

base::tasks::Task<void> run_tray_action(core::App& app, std::string id, std::string action) {
  // No name is passed, so open_app titles the window with the app id.
  if (action == "open") {
    std::optional<std::string> no_name;
    (void)co_await open_app(app, id, std::move(no_name));
  } else {
    auto runtime = clone_runtime_info(app.launcher);
    auto job = [runtime = std::move(runtime), action, id] { return tray_engine_job(runtime, action, id); };
    (void)co_await app.runtime.blocking(std::move(job));
  }
  // Whatever the outcome: the pages and the menu learn it from the engine.
  app.shell.emit("apps:changed", nullptr);
  refresh_tray(app);
}

}  // namespace

std::optional<RunningApp> read_running_app(const Value& entry) {
  // Entries that are not objects or lack a string "id" are skipped by read_running_apps.
  if (!entry.is_object()) return std::nullopt;
  auto id = text_member(entry, "id");
  if (!id) return std::nullopt;
  RunningApp app;
  app.id = std::move(*id);
  if (auto models = entry.find("models"); models != entry.end() && models->is_object()) {
    if (auto unmet = models->find("unmet"); unmet != models->end() && unmet->is_array()) {
      for (const auto& kind : *unmet) {
        // Only string kinds are kept; other values in "unmet" are ignored.
        if (kind.is_string()) app.unmet.push_back(kind.get<std::string>());
      }
    }
  }
  app.url = text_member(entry, "url");
  app.update_available = text_member(entry, "updateAvailable");
  app.health = text_member(entry, "health");
  return app;
}

std::vector<RunningApp> read_running_apps(const Value& status) {
  std::vector<RunningApp> apps;
  if (!status.is_object()) return apps;
  auto running = status.find("running");
  if (running == status.end() || !running->is_array()) return apps;
  for (const auto& entry : *running) {
    if (auto app = read_running_app(entry)) apps.push_back(std::move(*app));
  }
  return apps;
}

std::string app_label(const RunningApp& app) {
  std::string label = app.id;
  if (app.url) {
    if (auto port = url_port(*app.url)) label += "  port " + std::to_string(*port);
  }
  // An absent health never equals "unavailable", so it adds nothing.
  if (app.health == "unavailable") label += "  not answering";
  if (app.update_available) label += "  update ready";
  if (!app.unmet.empty()) {
    std::string kinds;
    for (const auto& kind : app.unmet) kinds += (kinds.empty() ? "" : " or ") + kind;
    label += "  no " + kinds + " model loaded";
  }
  return label;
}

shell::Menu build_tray_menu(const std::vector<RunningApp>& apps, const std::optional<std::string>& pending_version) {
  shell::Menu menu;
  // A pending launcher update gets the top entry plus a separator.
  if (pending_version) {
    menu.push_back(item("launcher-update", std::string(config::product_name) + " " + *pending_version + " is ready"));
    menu.push_back(separator());
  }
  if (apps.empty()) menu.push_back(item("nothing", "Nothing is running", false));
  for (const auto& app : apps) {
    shell::MenuItem sub{shell::MenuItem::Kind::submenu, "", app_label(app), true, {}};
    // Open is enabled only when the app has a URL, and Update only when an update is available;
    // Stop is always enabled.
    sub.items.push_back(item("open:" + app.id, "Open", app.url.has_value()));
    sub.items.push_back(item("stop:" + app.id, "Stop"));
    sub.items.push_back(item("update:" + app.id, app.update_available ? "Update to " + *app.update_available : "Update",
                             app.update_available.has_value()));
    menu.push_back(std::move(sub));
  }
  menu.push_back(separator());
  menu.push_back(item("show", "Show the verdle"));
  menu.push_back(item("about", "About " + std::string(config::product_name)));
  menu.push_back(separator());
  menu.push_back(item("quit", "Quit"));
  return menu;
}

shell::Status build_tray(core::App& app) {
  // The first menu has no apps and no pending update; refresh_tray fills it in later.
  shell::TraySpec want{tray_id, std::string(config::product_name), tray_icon(app.shell), build_tray_menu({}, std::nullopt)};
  app.shell.on_tray_menu([&app](const std::string& id) { on_tray_menu(app, id); });
  app.shell.on_tray_icon([&app](const shell::TrayIconEvent& event) { on_tray_icon(app, event); });
  return app.shell.create_tray(want);
}

void refresh_tray(core::App& app) { app.runtime.spawn(rebuild_tray(app)); }

void on_tray_menu(core::App& app, const std::string& id) {
  // The update entry shows the main window as well.
  if (id == "launcher-update" || id == "show") {
    launcher::show_main_window(app);
  } else if (id == "about") {
    (void)launcher::open_about_window(app);
  } else if (id == "quit") {
    app.shell.exit(0);
  } else if (auto colon = id.find(':'); colon != std::string::npos) {
    // Splits at the first colon: "stop:notes" runs action "stop" on id "notes", and any later
    // colons stay in the id. Ids without a colon, such as "nothing", do nothing.
    app.runtime.spawn(run_tray_action(app, id.substr(colon + 1), id.substr(0, colon)));
  }
}

void on_tray_icon(core::App& app, const shell::TrayIconEvent& event) {
  // Only a double click reacts; other icon events are ignored.
  if (event.kind == shell::TrayIconEvent::Kind::double_click) launcher::show_main_window(app);
}

}  // namespace engine
