/*
 * Opens a running app either in the system browser or in a launcher window of its own. open_app
 * asks the engine for its status on a blocking-pool thread and takes the app's URL from the
 * running entries. It then either hands the URL to the browser or has open_app_window run on the
 * main thread while a pool thread waits for the result. open_app_window reuses a window with the
 * same label, accepts only an http loopback address with a port, and restores a saved frame that
 * passes saved_frame_for's bounds. It also wires the navigation, download and window-event
 * callbacks; frames live in app.launcher.frames under its mutex and are saved to disk on close.
 */
#include "engine/open_app.h"

#include <future>

#include "base/text.h"
#include "base/url.h"
#include "config/identity.h"
#include "core/run_blocking.h"
#include "engine/catalog.h"
#include "engine/runner.h"
#include "engine/tray.h"
#include "launcher/links.h"

namespace engine {

namespace {

core::EngineError window_error(std::string message) { return core::engine_error(std::move(message)); }

base::json::Value opened(const std::string& id, const std::string& url, const char* where) {
  // Byte order of the keys is also the answer's member order.
  base::json::Value out = base::json::Value::object();
  out["id"] = id;
  out["url"] = url;
  out["where"] = where;
  return out;
}

// The window keeps the shell's icon when anything on the way fails.
base::tasks::Task<void> fetch_window_icon(core::App& app, std::shared_ptr<shell::Window> window, std::string id) {
  // The job captures its own copies of the id, service and CA bundle, so the pool thread reads
  // nothing from `app` while it runs.
  auto job = [id, service = app.service, ca = app.service_ca_bundle] { return fetch_app_icon(service, id, ca); };
  auto icon = co_await app.runtime.blocking(std::move(job));
  // Either layer being empty (the blocking run or the fetch itself) leaves the current icon in
  // place.
  if (!icon || !*icon) co_return;
  // The shared window pointer is captured, so the window stays alive until the main thread has set
  // the icon.
  app.shell.run_on_main([window, rgba = std::move(**icon)] { (void)window->set_icon(rgba); });
}

}  // namespace

std::optional<std::string_view> loopback_authority(std::string_view url) {
  if (url.size() < 7 || !url.starts_with("http://")) return std::nullopt;
  std::string_view authority = url.substr(7);
  // Cuts the authority at the first path, query or fragment character.
  if (auto end = authority.find_first_of("/?#"); end != std::string_view::npos) authority = authority.substr(0, end);
  auto colon = authority.find(':');
  if (colon != 9) return std::nullopt;
  std::string_view host = authority.substr(0, 9);
  if (host != "localhost" && host != "127.0.0.1") return std::nullopt;
  // The text after the colon must parse as a number no greater than 65535.
  if (!base::text::parse_bounded(authority.substr(10), 65535)) return std::nullopt;
  return authority;
}

std::optional<core::Frame> saved_frame_for(const core::Frames& frames, const std::string& id) {
  auto it = frames.find(id);
  if (it == frames.end()) return std::nullopt;
  const core::Frame& f = it->second;
  // A saved frame outside these bounds is ignored, and the window then opens at the default size,
  // centred.
  const bool fits = f.width >= 320 && f.width <= 20000 && f.height >= 240 && f.height <= 20000 && f.x > -10000 &&
                    f.x < 20000 && f.y > -2000 && f.y < 20000;
  return fits ? std::optional(f) : std::nullopt;
}

bool on_app_navigation(shell::Shell& shell, const std::string& origin, const std::string& url) {
  if (url.starts_with(origin)) {
    const std::string_view rest = std::string_view(url).substr(origin.size());
    if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') return true;
  }
  // Only the web goes to the browser: an app page is outside content, and another scheme
  // could start a program of the system's choosing.
  if (url.starts_with("http://") || url.starts_with("https://")) (void)shell.open_url(url);
  // false keeps the window where it is; whether the browser managed to open the URL does not
  // change that.
  return false;
}

std::string download_name(std::string_view url) {
  std::string_view path;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = url.substr(scheme + 3);
    auto slash = rest.find_first_of("/?#");
    if (slash != std::string_view::npos && rest[slash] == '/') {
      path = rest.substr(slash);
      if (auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
    }
  }
  if (!path.starts_with('/')) return "download";
  std::string_view last = path.substr(path.rfind('/') + 1);
  // Empty, ".", ".." and names holding "/", "\\" or ":" fall back to "download", so the joined
  // destination stays a single name inside the folder.
  if (last.empty() || last.find_first_of("/\\:") != std::string_view::npos || last == "." || last == "..") {
    return "download";
  }
  return std::string(last);
}

void on_app_download(const std::optional<std::filesystem::path>& folder, shell::DownloadEvent& event) {
  // Other event kinds, or an unknown Downloads folder, leave the destination as the shell set it.
  if (event.kind != shell::DownloadEvent::Kind::started || !folder) return;
  event.destination = *folder / download_name(event.url);
}

void on_app_window_event(core::App& app, const std::string& id, shell::Window& window,
                         const shell::WindowEvent& event) {
  using Kind = shell::WindowEventKind;
  if (event.kind != Kind::moved && event.kind != Kind::resized && event.kind != Kind::close_requested) return;
  auto size = window.inner_size();
  auto position = window.outer_position();
  auto scale = window.scale_factor();
  // A missing reading or a non-positive scale skips the event; the check on scale also keeps the
  // divisions below from dividing by zero.
  if (!size || !position || !scale || *scale <= 0) return;
  // Stored in logical units: an inner size of 2000x1520 at scale 2 is saved as 1000x760.
  const core::Frame frame{size->first / *scale, size->second / *scale, position->first / *scale,
                          position->second / *scale};
  core::Frames all;
  {
    std::lock_guard lock(app.launcher.frames.mutex);
    app.launcher.frames.value[id] = frame;
    // Moves and resizes only update memory; a close copies the whole map under the lock, so the
    // disk write below runs without holding the mutex.
    if (event.kind != Kind::close_requested) return;
    all = app.launcher.frames.value;
  }
  // A failed save keeps the frame in memory for the next close.
  (void)core::save_frames(core::launcher_dir(app.launcher.runtime), all);
}

std::expected<void, core::EngineError> open_app_window(core::App& app, const std::string& id,
                                                       const std::string& title, const std::string& url) {
  const std::string label = "app:" + id;
  // The label "app:" plus the id allows one window per app; asking again brings the existing
  // window forward.
  if (auto existing = app.shell.window(label)) {
    (void)existing->show();
    (void)existing->unminimize();
    (void)existing->focus();
    return {};
  }
  auto authority = loopback_authority(url);
  if (!authority) {
    return std::unexpected(window_error(id + " is answering at " + url +
                                        ", which is not an address on this computer, so the launcher will not "
                                        "open a window on it."));
  }
  // The origin is built from the checked authority and is what the navigation filter compares
  // against.
  const std::string origin = "http://" + std::string(*authority);
  if (!base::url::parse(url)) {
    return std::unexpected(window_error(id + " gave a link the launcher cannot read: " + url + "."));
  }
  std::optional<core::Frame> frame;
  {
    std::lock_guard lock(app.launcher.frames.mutex);
    frame = saved_frame_for(app.launcher.frames.value, id);
  }
  // Read once here, so every download from this window uses the folder known at creation.
  const auto downloads = app.shell.downloads_dir();

  shell::WindowSpec want;
  want.label = label;
  want.url = url;
  want.title = title;
  want.min_size = shell::Size{400, 320};
  if (frame) {
    want.size = {frame->width, frame->height};
    want.position = shell::Point{frame->x, frame->y};
  } else {
    want.size = {1000, 760};
    want.center = true;
  }
  auto made = app.shell.create_window(want);
  if (!made) return std::unexpected(window_error(id + " could not be given a window: " + made.error() + "."));
  auto window = *made;
  shell::Shell& shell = app.shell;
  window->on_navigation([&shell, origin](const std::string& to) { return on_app_navigation(shell, origin, to); });
  window->on_download([downloads](shell::DownloadEvent& e) { on_app_download(downloads, e); });
  // Holding a shared pointer to the window inside its own event callback would keep the window
  // alive through itself; the weak pointer avoids that and skips events once the window is gone.
  std::weak_ptr<shell::Window> weak = window;
  window->on_event([&app, id, weak](shell::WindowEvent& e) {
    if (auto w = weak.lock()) on_app_window_event(app, id, *w, e);
  });
  // The icon is fetched in the background after the window already exists.
  app.runtime.spawn(fetch_window_icon(app, window, id));
  return {};
}

Task open_app(core::App& app, std::string id, std::optional<std::string> name) {
  // The setting is read once, before the status query starts.
  const bool in_browser = app.launcher.settings.copy().open_in_browser;
  auto runtime = clone_runtime_info(app.launcher);
  auto job = [runtime = std::move(runtime)] { return status_job(runtime); };
  auto status = co_await core::run_blocking<base::json::Value>(app.runtime, std::move(job));
  if (!status) co_return std::unexpected(std::move(status.error()));

  std::optional<std::string> url;
  // The first running entry with this id supplies the URL.
  for (const auto& running : read_running_apps(*status)) {
    if (running.id == id) {
      url = running.url;
      break;
    }
  }
  if (!url) {
    co_return std::unexpected(
        window_error(id + " is not running, so there is nothing to open yet. Press Start first."));
  }
  if (in_browser) {
    auto opened_in_browser = launcher::open_external(app, *url);
    if (!opened_in_browser) co_return std::unexpected(window_error(opened_in_browser.error()));
    co_return opened(id, *url, "browser");
  }
  // Windows are made on the main thread; a pool thread, not a worker, waits for it.
  auto on_main = [&app, id, title = name.value_or(id), url = *url] {
    auto made = std::make_shared<std::promise<std::expected<void, core::EngineError>>>();
    auto outcome = made->get_future();
    // The promise is shared so the main-thread task and the waiting pool thread both hold it;
    // outcome.get() blocks the pool thread until open_app_window has run.
    app.shell.run_on_main([&app, made, id, title, url] { made->set_value(open_app_window(app, id, title, url)); });
    return outcome.get();
  };
  auto result = co_await app.runtime.blocking(std::move(on_main));
  // This error comes from the blocking run itself; the next check carries open_app_window's own
  // error.
  if (!result) co_return std::unexpected(core::engine_error("The launcher lost track of that job: " + result.error() + "."));
  if (!*result) co_return std::unexpected(std::move(result->error()));
  co_return opened(id, *url, "window");
}

}  // namespace engine
