// The desktop services: the default handler, the file manager, start at login.
#include <cstdlib>
#include <system_error>

#include "base/files.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/linux_shell.h"

namespace platform::linux_gtk {

namespace fs = std::filesystem;

namespace {

// Asks GIO to open the URI with its default handler; on failure it returns GIO's message, or "no
// handler" when no error was set.
shell::Status launch_default(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string message = error ? error->message : "no handler";
  if (error) g_error_free(error);
  return std::unexpected(message);
}

// Completion of the asynchronous ShowItems call; it owns the folder URI duplicated at the call and
// frees it on both paths.
void on_show_items(GObject* bus, GAsyncResult* result, gpointer data) {
  char* folder = static_cast<char*>(data);
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (answer) {
    g_variant_unref(answer);
  } else {
    // Any D-Bus failure, such as no file manager service answering, falls back to opening the
    // folder; that result is dropped, since reveal_file has already returned success.
    g_error_free(error);
    (void)launch_default(folder);
  }
  g_free(folder);
}

}  // namespace

// Turns a path into a file URI through GLib, which needs an absolute path, so reveal_file makes
// the path absolute first.
std::expected<std::string, std::string> file_uri(const fs::path& p) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = error ? error->message : "not a file name";
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

// Checks whether a session bus can be reached, without connecting: either a non-empty bus address
// in the environment, or a "bus" socket in the runtime folder.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  // g_get_user_runtime_dir() would fall back to the cache folder; only the real one counts.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return runtime && *runtime && fs::exists(fs::path(runtime) / "bus", ec);
}

shell::Status LinuxShell::open_url(const std::string& url) { return launch_default(url.c_str()); }

shell::Status LinuxShell::reveal_file(const fs::path& file) {
  std::error_code ec;
  const fs::path target = fs::absolute(file, ec);
  // A failed absolute() and a missing target both report the same text.
  if (ec || !fs::exists(target, ec)) return std::unexpected(file.string() + ": no such file or folder");
  auto item = file_uri(target);
  if (!item) return std::unexpected(item.error());
  auto folder = file_uri(target.parent_path());
  if (!folder) return std::unexpected(folder.error());

  // With a bus, the file is shown selected in a file manager, waiting at most 5000 ms for an
  // answer; reveal_file returns success at once and on_show_items handles a later failure.
  if (session_bus_present()) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      const gchar* items[] = {item->c_str(), nullptr};
      // The folder opens instead when no file manager answers.
      g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                             "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                             nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items,
                             g_strdup(folder->c_str()));
      g_object_unref(bus);
      return {};
    }
  }
  // Without a session bus, only the folder opens, with no item selected.
  return launch_default(folder->c_str());
}

std::optional<fs::path> LinuxShell::downloads_dir() const {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!dir || !*dir) return std::nullopt;
  return fs::path(dir);
}

shell::Status LinuxShell::autostart_enable() {
  std::error_code ec;
  // Exec names the resolved executable from /proc, so login starts the same binary that enabled
  // autostart.
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the executable: " + ec.message());
  const fs::path entry = autostart_file(g_get_user_config_dir());
  // The autostart folder may not exist yet for a new user, so it is created before the entry is
  // written.
  if (auto made = base::files::make_dirs(entry.parent_path()); !made) return made;
  return base::files::write_atomic(entry, autostart_entry(program));
}

// Clears stale temporary files tied to the entry's name in the autostart folder; on_setup calls it
// on each start.
void tidy_autostart_folder() {
  const fs::path entry = autostart_file(g_get_user_config_dir());
  base::files::remove_stale_temporaries(entry.parent_path(), entry.filename().string());
}

shell::Status LinuxShell::autostart_disable() {
  std::error_code ec;
  const fs::path entry = autostart_file(g_get_user_config_dir());
  // fs::remove with an error_code returns false for a missing file and leaves ec clear, so
  // disabling when no entry exists still succeeds.
  fs::remove(entry, ec);
  if (ec) return std::unexpected(entry.string() + ": " + ec.message());
  return {};
}

}  // namespace platform::linux_gtk
