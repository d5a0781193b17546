// The notification-area icons: AppIndicator with a GtkMenu built from shell::Menu.
#include "platform/linux/tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "base/files.h"
#include "config/identity.h"
#include "platform/linux/linux_shell.h"

namespace platform::linux_gtk {

namespace fs = std::filesystem;

namespace {

struct Pick {
  LinuxShell* shell;
  std::string tray;
  std::string item;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  const auto* pick = static_cast<const Pick*>(data);
  // Not inside the menu's own signal: the hook may well replace this very menu.
  post_to_main([shell = pick->shell, tray = pick->tray, item = pick->item] { shell->tray_menu_picked(tray, item); });
}

// AppIndicator turns a middle click (its "secondary activation") into activating one
// widget of the menu. That stands in for the double click it never reports.
void on_secondary_activate(GtkWidget*, gpointer data) {
  const auto* pick = static_cast<const Pick*>(data);
  post_to_main([shell = pick->shell, tray = pick->tray] {
    shell->tray_icon_event(tray, shell::TrayIconEvent{shell::TrayIconEvent::Kind::double_click, 2});
  });
}

void connect_pick(GtkWidget* widget, const char* signal, GCallback callback, Pick pick) {
  g_signal_connect_data(widget, signal, callback, new Pick(std::move(pick)),
                        [](gpointer p, GClosure*) { delete static_cast<Pick*>(p); }, GConnectFlags{});
}

// An item whose text is a plain label (no mnemonics: app ids may hold underscores). With
// `secondary`, the label shares its item with the secondary activation's target: that
// target must be a shown, sensitive widget inside the menu, and an empty list row is one
// that neither draws nor goes out to the notification area as an entry of its own.
GtkWidget* labelled_item(const std::string& text, GtkWidget** secondary) {
  if (!secondary) return gtk_menu_item_new_with_label(text.c_str());
  GtkWidget* item = gtk_menu_item_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_widget_set_hexpand(label, TRUE);
  GtkWidget* target = gtk_list_box_row_new();
  gtk_container_add(GTK_CONTAINER(box), label);
  gtk_container_add(GTK_CONTAINER(box), target);
  gtk_container_add(GTK_CONTAINER(item), box);
  *secondary = target;
  return item;
}

void fill(LinuxShell& shell, const std::string& tray, GtkMenuShell* menu, const shell::Menu& items,
          GtkWidget** secondary) {
  for (const auto& entry : items) {
    GtkWidget* widget = nullptr;
    using Kind = shell::MenuItem::Kind;
    if (entry.kind == Kind::separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = labelled_item(entry.text, secondary && !*secondary ? secondary : nullptr);
      gtk_widget_set_sensitive(widget, entry.enabled ? TRUE : FALSE);
      if (entry.kind == Kind::submenu) {
        GtkWidget* sub = gtk_menu_new();
        fill(shell, tray, GTK_MENU_SHELL(sub), entry.items, nullptr);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
      } else {
        connect_pick(widget, "activate", G_CALLBACK(on_item_activate), Pick{&shell, tray, entry.id});
      }
    }
    gtk_menu_shell_append(menu, widget);
  }
}

// A new menu (owned reference) and its secondary-activation target, if it has an item.
std::pair<GtkWidget*, GtkWidget*> build_menu(LinuxShell& shell, const std::string& tray, const shell::Menu& items) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  GtkWidget* secondary = nullptr;
  fill(shell, tray, GTK_MENU_SHELL(menu), items, &secondary);
  if (secondary) {
    connect_pick(secondary, "activate", G_CALLBACK(on_secondary_activate), Pick{&shell, tray, {}});
  }
  gtk_widget_show_all(menu);
  return {menu, secondary};
}

std::string file_safe(std::string_view id) {
  std::string out;
  for (char c : id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? c : '_';
  }
  return out;
}

// AppIndicator takes a picture by file name, so the pixels become a PNG file. Every
// picture gets a new name: the notification area caches by name.
std::expected<fs::path, std::string> write_icon(std::string_view id, const shell::Rgba& icon) {
  constexpr std::uint32_t largest = 4096;
  if (icon.width == 0 || icon.height == 0 || icon.width > largest || icon.height > largest ||
      icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return std::unexpected(std::string("the tray picture's pixels do not match its size"));
  }
  auto dir = private_runtime_dir();
  if (!dir) return std::unexpected(dir.error());

  const int w = static_cast<int>(icon.width);
  const int h = static_cast<int>(icon.height);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4,
                                               nullptr, nullptr);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error ? error->message : "the picture cannot be written as PNG";
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  static unsigned serial = 0;
  const fs::path file = *dir / ("tray-" + file_safe(id) + "-" + std::to_string(getpid()) + "-" +
                                std::to_string(++serial) + ".png");
  auto written = base::files::write_atomic(file, std::string_view(png, size));
  g_free(png);
  if (!written) return std::unexpected(written.error());
  return file;
}

}  // namespace

std::expected<fs::path, std::string> private_runtime_dir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  fs::path dir;
  if (runtime && *runtime && fs::is_directory(runtime, ec)) {
    dir = fs::path(runtime) / config::identifier;
  } else {
    dir = fs::path("/tmp") / (std::string(config::identifier) + "-" + std::to_string(getuid()));
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(dir.string() + ": " + std::strerror(errno));
  }
  // Someone else's folder (or a link planted in /tmp) would be handed our files.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    return std::unexpected(dir.string() + " is not a folder of this user's own");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(dir.string() + ": " + std::strerror(errno));
  }
  return dir;
}

TrayIcon::TrayIcon(LinuxShell& shell, const shell::TraySpec& want, bool session_bus) : shell_(shell), id_(want.id) {
  // A picture that cannot be made leaves the slot without one; the tray is made all the same.
  if (want.icon) {
    if (auto file = write_icon(id_, *want.icon)) icon_file_ = *file;
  }
  auto [menu, secondary] = build_menu(shell_, id_, want.menu);
  menu_ = menu;
  if (!session_bus) return;

  indicator_ = app_indicator_new(id_.c_str(), icon_file_.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_title(indicator_, want.tooltip.c_str());
  // The icon's accessible description carries the tooltip to hosts that show that instead.
  app_indicator_set_icon_full(indicator_, icon_file_.c_str(), want.tooltip.c_str());
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_secondary_activate_target(indicator_, secondary);
}

TrayIcon::~TrayIcon() {
  if (indicator_) {
    app_indicator_set_secondary_activate_target(indicator_, nullptr);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  std::error_code ec;
  if (!icon_file_.empty()) fs::remove(icon_file_, ec);
}

void TrayIcon::set_menu(const shell::Menu& items) {
  auto [menu, secondary] = build_menu(shell_, id_, items);
  if (indicator_) {
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator_, secondary);
  }
  GtkWidget* old = std::exchange(menu_, menu);
  // Destroyed, not only released: a menu that is open closes with it.
  gtk_widget_destroy(old);
  g_object_unref(old);
}

shell::Status LinuxShell::create_tray(const shell::TraySpec& want) {
  return run_on_main_and_wait([this, want]() -> shell::Status {
    if (want.id.empty()) return std::unexpected(std::string("a tray icon needs an id"));
    if (trays_.contains(want.id)) return std::unexpected("a tray icon with the id " + want.id + " already exists");
    trays_.emplace(want.id, std::make_unique<TrayIcon>(*this, want, session_bus_present()));
    std::lock_guard lock(tray_ids_mutex_);
    tray_ids_.insert(want.id);
    return {};
  });
}

shell::Status LinuxShell::set_tray_menu(std::string_view id, const shell::Menu& menu) {
  return run_on_main_and_wait([this, id = std::string(id), menu]() -> shell::Status {
    auto it = trays_.find(id);
    if (it == trays_.end()) return std::unexpected("no tray icon has the id " + id);
    it->second->set_menu(menu);
    return {};
  });
}

bool LinuxShell::has_tray(std::string_view id) const {
  std::lock_guard lock(tray_ids_mutex_);
  return tray_ids_.contains(id);
}

void LinuxShell::on_tray_menu(std::function<void(const std::string& id)> hook) {
  std::lock_guard lock(tray_hooks_mutex_);
  tray_menu_hook_ = std::move(hook);
}

void LinuxShell::on_tray_icon(std::function<void(const shell::TrayIconEvent& event)> hook) {
  std::lock_guard lock(tray_hooks_mutex_);
  tray_icon_hook_ = std::move(hook);
}

void LinuxShell::tray_menu_picked(const std::string& tray, const std::string& item) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(tray_hooks_mutex_);
    hook = tray_menu_hook_;
  }
#ifdef VERDLE_AUTOMATION
  if (automation_) emit("__test://tray", shell::OrderedJson{{"tray", tray}, {"item", item}});
#else
  (void)tray;
#endif
  if (hook) hook(item);
}

void LinuxShell::tray_icon_event(const std::string& tray, const shell::TrayIconEvent& event) {
  std::function<void(const shell::TrayIconEvent&)> hook;
  {
    std::lock_guard lock(tray_hooks_mutex_);
    hook = tray_icon_hook_;
  }
#ifdef VERDLE_AUTOMATION
  if (automation_) {
    emit("__test://tray", shell::OrderedJson{{"tray", tray},
                                             {"icon", event.kind == shell::TrayIconEvent::Kind::double_click
                                                          ? "double_click"
                                                          : "other"},
                                             {"button", event.button}});
  }
#else
  (void)tray;
#endif
  if (hook) hook(event);
}

}  // namespace platform::linux_gtk
