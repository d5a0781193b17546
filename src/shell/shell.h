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
  virtual Status focus() = 0;  // unminimise and raise
  virtual Status close() = 0;
  virtual Status set_size(Size logical) = 0;
  virtual Status center() = 0;

  // Physical pixels and the scale factor, for recording frames.
  virtual std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> inner_size() const = 0;
  virtual std::expected<std::pair<std::int32_t, std::int32_t>, std::string> outer_position() const = 0;
  virtual std::expected<double, std::string> scale_factor() const = 0;

  // Replaces the window's event hook; called on the main thread.
  virtual void on_event(std::function<void(WindowEvent&)> hook) = 0;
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

  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& spec) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;

  // Sends an event to every page; payload as compact JSON.
  virtual void emit(std::string_view event, const OrderedJson& payload) = 0;
  virtual void run_on_main(std::function<void()> fn) = 0;
  // Ends the event loop with `code`; the run hook then sees RunEvent::exit.
  virtual void exit(int code) = 0;

  // Opens an address with the system's default handler.
  virtual Status open_url(const std::string& url) = 0;
  // Shows a file selected in the file manager (or opens its folder).
  virtual Status reveal_file(const std::filesystem::path& file) = 0;

  // Start at login for the running executable, with no extra arguments.
  virtual Status autostart_enable() = 0;
  virtual Status autostart_disable() = 0;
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
