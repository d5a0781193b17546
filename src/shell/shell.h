// The desktop shell the launcher codes against: windows with web views, page calls and
// events, the main-thread hand-off, and the platform services (opener, start at login).
// platform/linux implements it on GTK and WebKitGTK; shell/test_shell.h records instead.
//
// Threads: create_window, window lookups and every Window method run on the main thread.
// emit, run_on_main and Reply may be used from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace config {
struct Context;
}

namespace shell {

using Json = base::json::Value;
// Answers and event payloads keep their members in the order they were built
// (a sorted Json converts to it with its sorted order).
using OrderedJson = base::json::Ordered;
using Status = std::expected<void, std::string>;

struct Size {
  double width = 0;
  double height = 0;
};
struct Point {
  double x = 0;
  double y = 0;
};

// 8-bit RGBA pixels, rows from the top.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct MenuItem {
  enum class Kind { item, separator, submenu };
  Kind kind = Kind::item;
  std::string id;  // items only; submenus and separators get none
  std::string text;
  bool enabled = true;
  std::vector<MenuItem> items;  // a submenu's items
};
using Menu = std::vector<MenuItem>;

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::optional<Rgba> icon;
  Menu menu;
};

struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  Kind kind = Kind::click;
  int button = 1;  // 1 left, 2 middle, 3 right
};

struct DownloadEvent {
  enum class Kind { started, finished };
  Kind kind = Kind::started;
  std::string url;
  // The destination the web view proposes; a started-hook may replace it.
  std::filesystem::path destination;
};

struct WindowSpec {
  std::string label;
  // A page of the embedded set ("index.html") or an absolute address.
  std::string url;
  std::string title;
  Size size{800, 600};  // inner size, logical pixels
  std::optional<Size> min_size;
  std::optional<Point> position;  // outer top-left, logical pixels
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool visible = true;
};

enum class WindowEventKind { close_requested, moved, resized, destroyed, focus_changed, other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  // A close-request hook sets this to keep the window.
  bool prevent_close = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // The address the web view shows now.
  virtual std::string url() const = 0;
  virtual bool visible() const = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status focus() = 0;
  virtual Status close() = 0;
  virtual Status set_size(Size logical) = 0;
  virtual Status center() = 0;

  // Physical pixels and the scale factor, for recording frames.
  virtual std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> inner_size() const = 0;
  virtual std::expected<std::pair<std::int32_t, std::int32_t>, std::string> outer_position() const = 0;
  virtual std::expected<double, std::string> scale_factor() const = 0;

  virtual Status set_icon(const Rgba& icon) = 0;

  // Replaces the window's event hook; called on the main thread.
  virtual void on_event(std::function<void(WindowEvent&)> hook) = 0;
  // Asked for every top-level navigation with the address in its serialised form;
  // false refuses it and the page stays.
  virtual void on_navigation(std::function<bool(const std::string& url)> hook) = 0;
  virtual void on_download(std::function<void(DownloadEvent&)> hook) = 0;
};

// One-shot answer channel to the calling page; the first answer wins, later ones are dropped.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void resolve(const OrderedJson& answer) = 0;
  virtual void reject(const OrderedJson& error) = 0;
};

// A page's command call. `window` and `url` are what the shell knows of the caller
// (the web view the message came through), never what the page said.
struct Call {
  std::string window;
  std::string url;
  std::string command;
  std::variant<Json, std::string> args;  // JSON, or a raw byte body
  std::shared_ptr<Reply> reply;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // The folder of the launcher's executable.
  virtual std::expected<std::filesystem::path, std::string> resource_dir() const = 0;
  // The process's command-line arguments, the program first.
  virtual std::vector<std::string> args() const = 0;

  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& want) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  // Runs `fn` on the main thread once the page of the window `label` has first finished
  // loading (failed loads included), at once when it has or there is no such window: work
  // the page does not wait for keeps out of its way while it starts.
  virtual void after_first_load(std::string_view label, std::function<void()> fn) = 0;

  // Sends an event to every page; payload as compact JSON.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the event loop with `code`; the run hook then sees RunEvent::exit.
  virtual void exit(int code) = 0;

  // Opens an address with the system's default handler.
  virtual Status open_url(const std::string& url) = 0;
  // Shows a file selected in the file manager (or opens its folder).
  virtual Status reveal_file(const std::filesystem::path& file) = 0;

  // The user's Downloads folder, when the system names one.
  virtual std::optional<std::filesystem::path> downloads_dir() const = 0;

  // The notification-area icon. The menu opens on a left or right button release; menu
  // changes happen on the main thread whichever thread asks (the call waits for it). A
  // picture the shell cannot use leaves the icon without one; the tray is made all the same.
  virtual Status create_tray(const TraySpec& want) = 0;
  virtual Status set_tray_menu(std::string_view id, const Menu& menu) = 0;
  virtual bool has_tray(std::string_view id) const = 0;
  // Picked menu items (by id) and icon events, delivered on the main thread.
  virtual void on_tray_menu(std::function<void(const std::string& id)> hook) = 0;
  virtual void on_tray_icon(std::function<void(const TrayIconEvent& event)> hook) = 0;

  // A second start of the launcher: its arguments (the program first), its working folder
  // and how many of its arguments were too long to hand over, delivered on the main
  // thread; the second process has ended by then.
  using SecondLaunchHook =
      std::function<void(const std::vector<std::string>& args, const std::string& cwd, std::size_t dropped)>;
  virtual void on_second_instance(SecondLaunchHook hook) = 0;
  // The deep-link service's event "deep-link://new-url" (payload: compact JSON), heard
  // before the second-launch hook of the same launch.
  virtual void on_deep_link_urls(std::function<void(const std::string& payload)> hook) = 0;

  // Start at login for the running executable, with no extra arguments.
  virtual Status autostart_enable() = 0;
  virtual Status autostart_disable() = 0;

  // A start-up step has ended. Only a shell that reports its start-up for the benchmark
  // does anything with it.
  virtual void step_done(std::string_view step) { (void)step; }
};

enum class RunEvent { ready, exit_requested, exit };

// What the launcher hands the shell before the event loop starts.
struct Hooks {
  // The loop's first step, on the main thread; an error ends the process with
  // "Failed to setup app: {}".
  std::function<Status(Shell&)> setup;
  // Every page call; false means "no such command" and the shell answers
  // "Command {} not found".
  std::function<bool(Shell&, Call&)> command;
  std::function<void(Shell&, RunEvent)> run_event;
};

// A built application; run() runs the event loop (setup first) and returns the exit code
// given to Shell::exit.
class Application {
 public:
  virtual ~Application() = default;
  virtual int run() = 0;
};

// What a platform offers: build the application from the context and the hooks, with the
// process's own argc/argv.
using Builder = std::expected<std::unique_ptr<Application>, std::string> (*)(
    const config::Context& ctx, Hooks hooks, int argc, char** argv);

}  // namespace shell
