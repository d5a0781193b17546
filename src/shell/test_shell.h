// A shell that records what the launcher asks of it: windows, events, opened addresses,
// start-at-login calls. The "main thread" is whoever calls pump().
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "shell/shell.h"

namespace shell {

class TestWindow : public Window {
 public:
  TestWindow(WindowSpec want, bool loaded);

  std::string label() const override { return spec_.label; }
  std::string url() const override;
  bool visible() const override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status focus() override;
  Status set_icon(const Rgba& icon) override;
  Status close() override;
  Status set_size(Size logical) override;
  Status center() override;
  std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> inner_size() const override;
  std::expected<std::pair<std::int32_t, std::int32_t>, std::string> outer_position() const override;
  std::expected<double, std::string> scale_factor() const override;
  void on_event(std::function<void(WindowEvent&)> hook) override;
  void on_navigation(std::function<bool(const std::string& url)> hook) override;
  void on_download(std::function<void(DownloadEvent&)> hook) override;

  // Delivers an event as the platform would; answers whether the close was prevented.
  bool fire(WindowEventKind kind);
  // Asks the navigation hook as the web view would; true when the page may go there.
  bool navigate(const std::string& url);
  // Runs the download hook; answers the destination it settled on.
  std::filesystem::path download(const std::string& url, const std::filesystem::path& proposed);
  std::optional<Rgba> icon() const;
  // "show", "unminimize", "focus", "close" in the order asked.
  std::vector<std::string> calls() const;
  // What the window looks like now, in physical pixels.
  void place(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y, double scale);

  const WindowSpec& want() const { return spec_; }
  bool closed() const;

  // The page's first load: what waits for it runs now, later asks run at once.
  void finish_load();
  // Runs `fn` at the first load, or at once when that has been.
  void after_first_load(std::function<void()> fn);

 private:
  mutable std::mutex mutex_;
  WindowSpec spec_;
  bool visible_;
  bool closed_ = false;
  std::uint32_t width_, height_;
  std::int32_t x_ = 0, y_ = 0;
  double scale_ = 1.0;
  std::function<void(WindowEvent&)> hook_;
  std::function<bool(const std::string&)> navigation_;
  std::function<void(DownloadEvent&)> download_;
  std::optional<Rgba> icon_;
  std::vector<std::string> calls_;
  bool loaded_;
  std::vector<std::function<void()>> after_load_;
};

class TestShell : public Shell {
 public:
  struct Emitted {
    std::string event;
    std::string payload;  // compact JSON
  };

  explicit TestShell(std::filesystem::path resource_dir, std::vector<std::string> args = {"launcher"});

  std::expected<std::filesystem::path, std::string> resource_dir() const override;
  std::vector<std::string> args() const override { return args_; }
  std::expected<std::shared_ptr<Window>, std::string> create_window(const WindowSpec& want) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  void after_first_load(std::string_view label, std::function<void()> fn) override;
  void emit(std::string_view event, const OrderedJson& payload) override;
  void run_on_main(std::function<void()> fn) override;
  void exit(int code) override;
  Status open_url(const std::string& url) override;
  Status reveal_file(const std::filesystem::path& file) override;
  Status autostart_enable() override;
  Status autostart_disable() override;
  std::optional<std::filesystem::path> downloads_dir() const override { return downloads_; }
  Status create_tray(const TraySpec& want) override;
  Status set_tray_menu(std::string_view id, const Menu& menu) override;
  bool has_tray(std::string_view id) const override;
  void on_tray_menu(std::function<void(const std::string& id)> hook) override;
  void on_tray_icon(std::function<void(const TrayIconEvent& event)> hook) override;
  void on_second_instance(SecondLaunchHook hook) override;
  void on_deep_link_urls(std::function<void(const std::string& payload)> hook) override;

  // A second start of the launcher as the platform delivers it: the deep-link service's
  // event (emitted and heard) when it applies, then the second-launch hook.
  void second_launch(const std::vector<std::string>& args, const std::string& cwd = "/", std::size_t dropped = 0);

  // Runs queued main-thread work until the queue is empty.
  void pump();
  // Runs main-thread work as it arrives until `done` holds or the time is up.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  std::shared_ptr<TestWindow> test_window(std::string_view label) const;
  std::vector<Emitted> emitted() const;
  std::vector<std::string> opened() const;
  std::vector<std::string> autostart_calls() const;  // "enable" / "disable"
  std::optional<int> exit_code() const;
  std::optional<TraySpec> tray() const;
  std::vector<Menu> tray_menus() const;  // every menu set, the first one included
  // Picks a tray item or delivers an icon event as the platform would (main thread).
  void pick(const std::string& id);
  void tray_icon_event(const TrayIconEvent& event);

  // Seen on the caller's thread as each thing is asked of the shell.
  std::function<void(const Emitted&)> on_emit;
  std::function<void(const Menu&)> on_tray_set;
  std::function<void(const std::string&)> on_open;
  std::function<void(const WindowSpec&)> on_window;
  std::optional<std::filesystem::path> downloads_;
  // Makes tray creation fail with this sentence.
  std::optional<std::string> tray_failure;
  // Makes the start-at-login service fail.
  bool autostart_fails = false;
  // Makes window creation fail with this sentence.
  std::optional<std::string> window_failure;
  // Whether a new window's page counts as loaded at once; if not, TestWindow::finish_load.
  bool pages_load_at_once = true;
  // The schemes the deep-link service is configured with.
  std::vector<std::string> deep_link_schemes{"zindleverdle"};

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::filesystem::path resource_dir_;
  std::vector<std::string> args_;
  std::map<std::string, std::shared_ptr<TestWindow>, std::less<>> windows_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> opened_;
  std::vector<std::string> autostart_;
  std::optional<int> exit_code_;
  std::optional<TraySpec> tray_;
  std::vector<Menu> menus_;
  std::function<void(const std::string&)> tray_menu_hook_;
  std::function<void(const TrayIconEvent&)> tray_icon_hook_;
  SecondLaunchHook second_instance_hook_;
  std::function<void(const std::string&)> deep_link_hook_;
};

// A Reply that keeps what it was given.
class RecordingReply : public Reply {
 public:
  void resolve(const OrderedJson& answer) override;
  void reject(const OrderedJson& error) override;

  bool answered() const;
  std::optional<std::string> answer() const;  // compact JSON
  std::optional<std::string> error() const;   // compact JSON

  std::function<void()> on_answer;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> answer_, error_;
};

}  // namespace shell
