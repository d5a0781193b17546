// The GTK shell's parts, for the files of this folder only: the shell with its one web
// context, and the windows, each a GtkWindow holding a WebKitWebView with its own user
// content manager, so a page call arrives knowing its window.
#pragma once

#include <webkit2/webkit2.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/context.h"
#include "platform/linux/single_instance.h"
#include "shell/shell.h"

namespace platform::linux_gtk {

// Queues `fn` on the GTK main loop; safe from any thread. It always runs later, never
// inside the caller, so a caller holding a lock cannot deadlock against it.
void post_to_main(std::function<void()> fn);

// True when a session bus is already there. Only then is one used: asking GLib for a bus
// it would have to start leaves helper processes behind.
bool session_bus_present();  // desktop.cpp

// Removes what a launcher killed while registering start at login left of its temporary
// file; at start, before the registration is written.
void tidy_autostart_folder();  // desktop.cpp

class LinuxShell;
class TrayIcon;  // tray.cpp

class LinuxWindow final : public shell::Window, public std::enable_shared_from_this<LinuxWindow> {
 public:
  LinuxWindow(LinuxShell& shell, std::string label);
  ~LinuxWindow() override;
  LinuxWindow(const LinuxWindow&) = delete;
  LinuxWindow& operator=(const LinuxWindow&) = delete;

  // Makes the widgets, installs the bridge and starts loading `address`; with `related`,
  // in the web process of that view.
  void build(const shell::WindowSpec& want, const std::string& address, WebKitWebView* related);

  std::string label() const override { return label_; }
  std::string url() const override;
  bool visible() const override;

  shell::Status show() override;
  shell::Status hide() override;
  shell::Status unminimize() override;
  shell::Status focus() override;
  shell::Status close() override;
  shell::Status set_size(shell::Size logical) override;
  shell::Status center() override;

  std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> inner_size() const override;
  std::expected<std::pair<std::int32_t, std::int32_t>, std::string> outer_position() const override;
  std::expected<double, std::string> scale_factor() const override;

  shell::Status set_icon(const shell::Rgba& icon) override;

  void on_event(std::function<void(shell::WindowEvent&)> hook) override { hook_ = std::move(hook); }
  void on_navigation(std::function<bool(const std::string& url)> hook) override { navigation_hook_ = std::move(hook); }
  void on_download(std::function<void(shell::DownloadEvent&)> hook) override { download_hook_ = std::move(hook); }

  WebKitWebView* view() const { return view_; }
  // Runs `fn` once this window's page has first finished loading, at once if it has.
  void after_first_load(std::function<void()> fn);
  // Hands an event to the page when it is one of the launcher's own.
  void deliver_event(const std::string& name, const std::string& payload_text);
  // Starts moving the window with the pointer, as a press on its title bar would.
  shell::Status start_dragging();
  // A download this window's page started; the window's hook hears of it.
  void track_download(WebKitDownload* download);  // navigation.cpp
  std::filesystem::path downloads_folder() const;  // navigation.cpp
  void fire_download(shell::DownloadEvent& event);  // navigation.cpp

 private:
  void install_bridge();  // bridge.cpp
  void fire(shell::WindowEvent& event);
  bool request_close();  // true when no hook kept the window
  void forget_widgets();
  shell::Status closed() const;

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle* a, gpointer self);
  static gboolean on_focus(GtkWidget*, GdkEventFocus*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_opener_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);  // navigation.cpp
  static void on_realize(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_first_load_overdue(gpointer self);
  void first_load_done();

  LinuxShell& shell_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;  // owned reference
  std::function<void(shell::WindowEvent&)> hook_;
  std::function<bool(const std::string&)> navigation_hook_;
  std::function<void(shell::DownloadEvent&)> download_hook_;
  bool resizable_ = true;
  bool maximizable_ = true;
  int width_ = 0;  // inner size, logical: as last requested or allocated
  int height_ = 0;
  int last_x_ = 0;
  int last_y_ = 0;
  bool first_load_done_ = false;
  std::vector<std::function<void()>> after_first_load_;
  guint first_load_overdue_ = 0;  // timeout source while the first load is awaited
};

class LinuxShell final : public shell::Shell {
 public:
  LinuxShell(config::Context ctx, shell::Hooks hooks, std::vector<std::string> args, bool automation);
  ~LinuxShell() override;
  LinuxShell(const LinuxShell&) = delete;
  LinuxShell& operator=(const LinuxShell&) = delete;

  int run();

  std::expected<std::filesystem::path, std::string> resource_dir() const override;
  std::vector<std::string> args() const override { return args_; }

  std::expected<std::shared_ptr<shell::Window>, std::string> create_window(const shell::WindowSpec& want) override;
  std::shared_ptr<shell::Window> window(std::string_view label) const override;
  std::vector<std::string> window_labels() const override;
  void after_first_load(std::string_view label, std::function<void()> fn) override;

  void emit(std::string_view event, const shell::OrderedJson& payload) override;
  void run_on_main(std::function<void()> fn) override { post_to_main(std::move(fn)); }
  void exit(int code) override;

  shell::Status open_url(const std::string& url) override;                   // desktop.cpp
  shell::Status reveal_file(const std::filesystem::path& file) override;     // desktop.cpp
  std::optional<std::filesystem::path> downloads_dir() const override;       // desktop.cpp
  shell::Status autostart_enable() override;                                 // desktop.cpp
  shell::Status autostart_disable() override;                                // desktop.cpp

  shell::Status create_tray(const shell::TraySpec& want) override;           // tray.cpp
  shell::Status set_tray_menu(std::string_view id, const shell::Menu& menu) override;  // tray.cpp
  bool has_tray(std::string_view id) const override;                         // tray.cpp
  void on_tray_menu(std::function<void(const std::string& id)> hook) override;         // tray.cpp
  void on_tray_icon(std::function<void(const shell::TrayIconEvent& event)> hook) override;  // tray.cpp

  void on_second_instance(SecondLaunchHook hook) override { second_instance_hook_ = std::move(hook); }
  void on_deep_link_urls(std::function<void(const std::string& payload)> hook) override {
    deep_link_hook_ = std::move(hook);
  }
  // The single-instance listener this process holds; second starts arrive through it.
  void keep_instance(std::unique_ptr<InstanceListener> listener);

  // For the windows and the page scheme.
  WebKitWebContext* web_context() const { return web_context_; }
  const config::Context& context() const { return ctx_; }
  bool automation() const { return automation_; }
#ifdef VERDLE_AUTOMATION
  bool reports_start() const { return reports_start_; }
  void step_done(std::string_view step) override;
#endif
  bool owns_view(WebKitWebView* view) const;
  std::shared_ptr<LinuxWindow> window_of(WebKitWebView* view) const;
  void dispatch(shell::Call& call);
  void window_destroyed(const std::string& label);

  // Tray events, raised on the main thread by the tray icons.
  void tray_menu_picked(const std::string& tray, const std::string& item);  // tray.cpp
  void tray_icon_event(const std::string& tray, const shell::TrayIconEvent& event);  // tray.cpp

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // Runs `fn` on the main thread and waits for it; at once when already there. Fails when
  // the event loop has ended and nothing will run it.
  shell::Status run_on_main_and_wait(const std::function<shell::Status()>& fn);

 private:
  bool answer_builtin(shell::Call& call);
#ifdef VERDLE_AUTOMATION
  bool answer_test_hook(shell::Call& call);  // test_hooks.cpp
#endif
  void loop_ended();
  static gboolean on_setup(gpointer self);
  WebKitWebView* automation_view() const;
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

  void second_launch(const SecondLaunch& launch);

  config::Context ctx_;
  shell::Hooks hooks_;
  std::unique_ptr<InstanceListener> instance_;
  SecondLaunchHook second_instance_hook_;
  std::function<void(const std::string&)> deep_link_hook_;
  std::string current_deep_link_;  // the deep-link service's last URL
  std::vector<std::string> args_;
  bool automation_ = false;
#ifdef VERDLE_AUTOMATION
  bool reports_start_ = false;
#endif
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::shared_ptr<LinuxWindow>, std::less<>> windows_;
  std::string first_label_;  // the window automation drives when there is no "main"
  int exit_code_ = 0;
  bool exiting_ = false;
  std::thread::id main_thread_;

  // Main-thread work that other threads wait for, and whether the loop still runs it.
  std::mutex main_mutex_;
  std::condition_variable main_done_;
  bool loop_over_ = false;

  // Tray icons live on the main thread; their ids are readable from any thread.
  std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> trays_;
  mutable std::mutex tray_ids_mutex_;
  std::set<std::string, std::less<>> tray_ids_;
  std::mutex tray_hooks_mutex_;
  std::function<void(const std::string&)> tray_menu_hook_;
  std::function<void(const shell::TrayIconEvent&)> tray_icon_hook_;
};

// The page scheme on `context`, answered through config::serve_asset for our views only.
void register_page_scheme(LinuxShell& shell);  // scheme.cpp

// "file://" address of a path, or GLib's reason it has none.
std::expected<std::string, std::string> file_uri(const std::filesystem::path& p);

}  // namespace platform::linux_gtk
