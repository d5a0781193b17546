// Calls the end-to-end tests make to reach the native side directly. Compiled into test
// builds only, answered only in automation runs and only for the launcher's own pages.
#ifdef VERDLE_AUTOMATION

#include <thread>

#include "platform/linux/addresses.h"
#include "platform/linux/linux_shell.h"

namespace platform::linux_gtk {

namespace {

using shell::Json;
using shell::OrderedJson;

std::string text_at(const Json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return {};
  return args[key].get<std::string>();
}

shell::Menu menu_of(const Json& list) {
  shell::Menu out;
  if (!list.is_array()) return out;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    shell::MenuItem item;
    const std::string kind = text_at(entry, "kind");
    item.kind = kind == "separator" ? shell::MenuItem::Kind::separator
                : kind == "submenu" ? shell::MenuItem::Kind::submenu
                                    : shell::MenuItem::Kind::item;
    item.id = text_at(entry, "id");
    item.text = text_at(entry, "text");
    item.enabled = entry.value("enabled", true);
    item.items = menu_of(entry.value("items", Json::array()));
    out.push_back(std::move(item));
  }
  return out;
}

const char* kind_name(shell::WindowEventKind kind) {
  switch (kind) {
    case shell::WindowEventKind::close_requested: return "close_requested";
    case shell::WindowEventKind::moved: return "moved";
    case shell::WindowEventKind::resized: return "resized";
    case shell::WindowEventKind::destroyed: return "destroyed";
    case shell::WindowEventKind::focus_changed: return "focus_changed";
    case shell::WindowEventKind::other: break;
  }
  return "other";
}

// A square of the product's cyan, for a tray picture without reading a file.
shell::Rgba test_picture() {
  shell::Rgba icon{44, 44, {}};
  for (std::uint32_t i = 0; i < icon.width * icon.height; ++i) icon.pixels.insert(icon.pixels.end(), {0, 200, 220, 255});
  return icon;
}

std::string bus_name() {
  if (!session_bus_present()) return {};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return {};
  std::string name = g_dbus_connection_get_unique_name(bus);
  g_object_unref(bus);
  return name;
}

}  // namespace

bool LinuxShell::answer_test_hook(shell::Call& call) {
  if (!call.command.starts_with("__test_")) return false;
  // Anyone else is answered as for any launcher command they may not call.
  if ((call.window != "main" && call.window != "about") || !is_own_page(call.url)) return false;
  const Json empty = Json::object();
  const auto* json = std::get_if<Json>(&call.args);
  const Json& args = json ? *json : empty;

  if (call.command == "__test_emit") {
    if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
      call.reply->reject(OrderedJson("__test_emit needs a string \"event\""));
      return true;
    }
    emit(args["event"].get<std::string>(), OrderedJson(args.value("payload", Json())));
    call.reply->resolve(OrderedJson(nullptr));
    return true;
  }

  if (call.command == "__test_open_window") {
    // An app-like window on any address, its hooks reporting as events: navigations
    // starting with "allow" stay, downloads go to "downloads".
    shell::WindowSpec want;
    want.label = text_at(args, "label");
    want.url = text_at(args, "url");
    want.title = want.label;
    want.size = {600, 400};
    want.min_size = shell::Size{400, 320};
    want.position = shell::Point{0, 0};
    auto made = create_window(want);
    if (!made) {
      call.reply->reject(OrderedJson(made.error()));
      return true;
    }
    const std::string label = want.label;
    const std::string allow = text_at(args, "allow");
    const std::string downloads = text_at(args, "downloads");
    (*made)->on_navigation([this, label, allow](const std::string& url) {
      const bool allowed = !allow.empty() && url.starts_with(allow);
      emit("__test://navigation", OrderedJson{{"label", label}, {"url", url}, {"allowed", allowed}});
      return allowed;
    });
    (*made)->on_download([this, label, downloads](shell::DownloadEvent& event) {
      const bool started = event.kind == shell::DownloadEvent::Kind::started;
      if (started && !downloads.empty()) event.destination = std::filesystem::path(downloads) / event.destination.filename();
      emit("__test://download", OrderedJson{{"label", label},
                                            {"kind", started ? "started" : "finished"},
                                            {"url", event.url},
                                            {"destination", event.destination.string()}});
    });
    (*made)->on_event([this, label](shell::WindowEvent& event) {
      emit("__test://window", OrderedJson{{"label", label}, {"kind", kind_name(event.kind)}});
    });
    call.reply->resolve(OrderedJson(nullptr));
    return true;
  }

  if (call.command == "__test_create_tray") {
    shell::TraySpec want;
    want.id = text_at(args, "id");
    want.tooltip = text_at(args, "tooltip");
    if (args.value("icon", false)) want.icon = test_picture();
    want.menu = menu_of(args.value("menu", Json::array()));
    if (auto made = create_tray(want); !made) {
      call.reply->reject(OrderedJson(made.error()));
      return true;
    }
    const std::string bus = bus_name();
    call.reply->resolve(OrderedJson{{"bus", bus.empty() ? OrderedJson(nullptr) : OrderedJson(bus)}});
    return true;
  }

  if (call.command == "__test_set_tray_menu") {
    // From another thread when asked, as the launcher's rebuilds do: the call must wait
    // for the main thread, which stays free meanwhile.
    auto work = [this, id = text_at(args, "id"), menu = menu_of(args.value("menu", Json::array())),
                 reply = call.reply] {
      auto set = set_tray_menu(id, menu);
      if (set) {
        reply->resolve(OrderedJson(nullptr));
      } else {
        reply->reject(OrderedJson(set.error()));
      }
    };
    if (args.value("from_worker", false)) {
      std::thread(std::move(work)).detach();
    } else {
      work();
    }
    return true;
  }

  if (call.command == "__test_windows") {
    OrderedJson list = OrderedJson::array();
    for (const auto& [label, window] : windows_) {
      list.push_back(OrderedJson{{"label", label}, {"url", window->url()}, {"visible", window->visible()}});
    }
    call.reply->resolve(std::move(list));
    return true;
  }

  if (call.command == "__test_close_window") {
    // As the window manager's close button does: a delete event through GTK, so the
    // window's own delete-event handler and hook decide, not a call on the window.
    const std::string label = text_at(args, "label");
    auto found = windows_.find(label);
    WebKitWebView* view = found == windows_.end() ? nullptr : found->second->view();
    GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    if (!top || !GTK_IS_WINDOW(top)) {
      call.reply->reject(OrderedJson("no open window has the label " + label));
      return true;
    }
    // GTK drops a close request for a window that was never shown.
    if (!gtk_widget_get_realized(top)) {
      call.reply->reject(OrderedJson("the window " + label + " is not shown"));
      return true;
    }
    gtk_window_close(GTK_WINDOW(top));
    call.reply->resolve(OrderedJson(nullptr));
    return true;
  }

  if (call.command == "__test_has_tray") {
    call.reply->resolve(OrderedJson(has_tray(text_at(args, "id"))));
    return true;
  }
  return false;
}

}  // namespace platform::linux_gtk

#endif
