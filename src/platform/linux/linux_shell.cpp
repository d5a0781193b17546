/*
 * Runs the GTK and WebKit side of the shell. It holds one web context with its data in the
 * identifier's folder, the GTK main loop, and the windows keyed by label. Page calls reach
 * dispatch, which tries built-ins before the launcher's command hook, and emit passes events back
 * to the windows on the main thread. Work from other threads is queued onto the main loop with
 * post_to_main. run_on_main_and_wait blocks on main_mutex_ and main_done_ until that work finishes
 * or the loop ends.
 */
#include "platform/linux/linux_shell.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "config/identity.h"
#include "platform/linux/addresses.h"
#include "platform/linux/builtins.h"
#include "platform/linux/tray.h"
#include "shell/deep_link_service.h"
#include "shell/window_label.h"

#ifdef VERDLE_AUTOMATION
#include "platform/linux/startup_report.h"
#endif

namespace platform::linux_gtk {

namespace fs = std::filesystem;

// Queues fn on the default main context at default priority. The source owns the heap copy of fn,
// runs it once, and deletes it through the destroy notify.
void post_to_main(std::function<void()> fn) {
  using Fn = std::function<void()>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

namespace {

// A build that names certificates of its own for the service (the development build that
// talks to the stand-in) has the pages' images from the service trust them too.
void trust_service_certificate(WebKitWebContext* context) {
  if (config::service_ca_bundle.empty()) return;
  std::string_view host = config::site;
  host.remove_prefix(host.find("://") + 3);
  host = host.substr(0, host.rfind(':') == std::string_view::npos ? host.size() : host.rfind(':'));
  GError* error = nullptr;
  GTlsCertificate* certificate =
      g_tls_certificate_new_from_file(std::string(config::service_ca_bundle).c_str(), &error);
  if (certificate == nullptr) {
    std::fprintf(stderr, "the service's certificate could not be read: %s\n", error->message);
    g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, std::string(host).c_str());
  g_object_unref(certificate);
}

}  // namespace

LinuxShell::LinuxShell(config::Context ctx, shell::Hooks hooks, std::vector<std::string> args, bool automation)
    : ctx_(std::move(ctx)),
      hooks_(std::move(hooks)),
      args_(std::move(args)),
      automation_(automation),
      main_thread_(std::this_thread::get_id()) {
  // The web view's profile, cookies, caches and storage live in the identifier's folder.
  const fs::path data = fs::path(g_get_user_data_dir()) / config::identifier;
  const std::string cache = (data / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  // Cookies persist in an SQLite file in the same data folder, so they survive restarts.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               (data / "cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);

  // The page scheme, the download signal and the certificate are all set up once on the shared
  // context, before any window exists.
  register_page_scheme(*this);
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);
  trust_service_certificate(web_context_);

#ifdef VERDLE_AUTOMATION
  // The flag is set only when startup_report::wanted finds reports asked for in the arguments;
  // step_done checks it.
  reports_start_ = startup_report::wanted(args_);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
#endif
}

LinuxShell::~LinuxShell() {
  // Wakes any thread still waiting in run_on_main_and_wait before the windows and the context are
  // torn down.
  loop_ended();
  trays_.clear();
  windows_.clear();
  if (web_context_) {
    g_signal_handlers_disconnect_by_data(web_context_, this);
    g_object_unref(web_context_);
  }
}

int LinuxShell::run() {
  // Ahead of everything else the loop has ready, a WebDriver connection included.
  g_idle_add_full(G_PRIORITY_HIGH, on_setup, this, nullptr);
  gtk_main();
  // gtk_main returns after exit calls gtk_main_quit; marking the loop over releases waiters, and
  // the code that exit stored is returned.
  loop_ended();
  return exit_code_;
}

void LinuxShell::loop_ended() {
  {
    std::lock_guard lock(main_mutex_);
    loop_over_ = true;
  }
  main_done_.notify_all();
}

// Runs fn on the main thread and returns its Status, blocking the caller until it finishes; on the
// main thread it runs inline, because waiting there would block the loop that has to run it.
shell::Status LinuxShell::run_on_main_and_wait(const std::function<shell::Status()>& fn) {
  if (on_main_thread()) return fn();
  struct Step {
    bool done = false;
    shell::Status result;
  };
  // The step is shared with the posted task, so it stays alive even if this thread stops waiting
  // first.
  auto step = std::make_shared<Step>();
  {
    std::lock_guard lock(main_mutex_);
    // Once the loop is over nothing will run the posted task, so the call is refused instead of
    // waiting.
    if (loop_over_) return std::unexpected(std::string("the launcher is shutting down"));
  }
  post_to_main([this, step, fn] {
    auto result = fn();
    {
      std::lock_guard lock(main_mutex_);
      step->result = std::move(result);
      step->done = true;
    }
    main_done_.notify_all();
  });
  std::unique_lock lock(main_mutex_);
  // Wakes for either the task's result or loop_ended; if the loop ends first, the result is not
  // waited for.
  main_done_.wait(lock, [&] { return step->done || loop_over_; });
  if (!step->done) return std::unexpected(std::string("the launcher is shutting down"));
  return step->result;
}

#ifdef VERDLE_AUTOMATION
void LinuxShell::step_done(std::string_view step) {
  if (reports_start_) startup_report::step(step);
}
#endif

// First task of the loop: clears autostart temporaries, runs the launcher's setup hook, then
// reports ready.
gboolean LinuxShell::on_setup(gpointer data) {
  auto* self = static_cast<LinuxShell*>(data);
  self->step_done("event loop started");
  tidy_autostart_folder();
  if (self->hooks_.setup) {
    auto status = self->hooks_.setup(*self);
    if (!status) {
      std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
      std::fflush(nullptr);
      // A failed setup ends the process at once with code 1, after flushing output; _Exit skips
      // destructors and atexit handlers.
      std::_Exit(1);
    }
  }
  if (self->hooks_.run_event) self->hooks_.run_event(*self, shell::RunEvent::ready);
  return G_SOURCE_REMOVE;
}

void LinuxShell::exit(int code) {
  // The exit is posted even from the main thread, so it never quits in the middle of the caller's
  // work; exiting_ turns later calls into no-ops, so the exit event and the quit happen once.
  post_to_main([this, code] {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    if (hooks_.run_event) hooks_.run_event(*this, shell::RunEvent::exit);
    gtk_main_quit();
  });
}

std::expected<fs::path, std::string> LinuxShell::resource_dir() const {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("cannot find the executable: " + ec.message());
  // Resources sit in the folder of the executable, found through /proc/self/exe.
  return exe.parent_path();
}

std::expected<std::shared_ptr<shell::Window>, std::string> LinuxShell::create_window(const shell::WindowSpec& want) {
  if (auto refused = shell::window_label_refusal(want.label)) return std::unexpected(std::move(*refused));
  // Labels are unique, and both checks run before anything is built, so a refused request creates
  // nothing.
  if (windows_.contains(want.label)) return std::unexpected("a window labelled " + want.label + " already exists");
  // The launcher's own pages share one web process; every app's page gets one of its own.
  const std::string address = page_address(want.url);
  WebKitWebView* related = nullptr;
  // A new own page joins the web process of an existing own-page window (the last such one in map
  // order); any other page gets a null related view.
  if (is_own_page(address)) {
    for (const auto& [label, other] : windows_) {
      if (is_own_page(other->url())) related = other->view();
    }
  }
  auto w = std::make_shared<LinuxWindow>(*this, want.label);
  windows_.emplace(want.label, w);
  // first_label_ keeps the earliest window created, which automation_view falls back to.
  if (first_label_.empty()) first_label_ = want.label;
  w->build(want, address, related);
  return w;
}

std::shared_ptr<shell::Window> LinuxShell::window(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end()) return nullptr;
  return it->second;
}

void LinuxShell::after_first_load(std::string_view label, std::function<void()> fn) {
  if (auto w = window(label)) {
    std::static_pointer_cast<LinuxWindow>(w)->after_first_load(std::move(fn));
  } else {
    fn();
  }
}

std::vector<std::string> LinuxShell::window_labels() const {
  std::vector<std::string> out;
  out.reserve(windows_.size());
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

bool LinuxShell::owns_view(WebKitWebView* view) const { return window_of(view) != nullptr; }

std::shared_ptr<LinuxWindow> LinuxShell::window_of(WebKitWebView* view) const {
  if (!view) return nullptr;
  for (const auto& [label, w] : windows_) {
    if (w->view() == view) return w;
  }
  return nullptr;
}

void LinuxShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // Downloads that no launcher window started (none are asked for today) go their own way.
  if (auto w = static_cast<LinuxShell*>(data)->window_of(webkit_download_get_web_view(download))) {
    w->track_download(download);
  }
}

// When the last window closes and no exit is under way, the hook hears exit_requested and the
// shell then exits with code 0 regardless.
void LinuxShell::window_destroyed(const std::string& label) {
  windows_.erase(label);
  if (windows_.empty() && !exiting_) {
    if (hooks_.run_event) hooks_.run_event(*this, shell::RunEvent::exit_requested);
    exit(0);
  }
}

void LinuxShell::keep_instance(std::unique_ptr<InstanceListener> listener) {
  instance_ = std::move(listener);
  // Every later launch that the instance listener reports is handled here as a second launch.
  instance_->on_launch([this](const SecondLaunch& launch) { second_launch(launch); });
}

void LinuxShell::second_launch(const SecondLaunch& launch) {
  // The deep-link service goes first, so its event is heard before the launcher's hook.
  if (auto urls = shell::deep_link_urls(launch.args, ctx_.deep_link_schemes, launch.dropped)) {
    // The first URL becomes the current deep link; the whole array goes to the pages as an event
    // and to the deep-link hook as compact JSON text.
    current_deep_link_ = (*urls)[0].get<std::string>();
    emit(shell::deep_link_event, *urls);
    if (deep_link_hook_) deep_link_hook_(base::json::write_compact(*urls));
  }
  if (second_instance_hook_) second_instance_hook_(launch.args, launch.cwd, launch.dropped);
}

void LinuxShell::emit(std::string_view event, const shell::OrderedJson& payload) {
  // The payload is written to text on the calling thread; only the delivery runs on the main
  // thread.
  post_to_main([this, name = std::string(event), text = base::json::write_compact(payload)] {
    // GVariant strings must be UTF-8; the writer's text is, a name might not be.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return;
    // The windows are first copied into shared pointers, so each stays alive and windows_ is not
    // walked while deliveries run.
    std::vector<std::shared_ptr<LinuxWindow>> now;
    for (const auto& [label, w] : windows_) now.push_back(w);
    for (const auto& w : now) w->deliver_event(name, text);
  });
}

void LinuxShell::dispatch(shell::Call& call) {
#ifdef VERDLE_AUTOMATION
  // Order: the test hook under automation, then the built-ins, then the launcher's command hook;
  // anything left is rejected as not found.
  if (automation_ && answer_test_hook(call)) return;
#endif
  if (answer_builtin(call)) return;
  const bool handled = hooks_.command && hooks_.command(*this, call);
  if (!handled) call.reply->reject(shell::OrderedJson("Command " + call.command + " not found"));
}

bool LinuxShell::answer_builtin(shell::Call& call) {
  // Built once, as major.minor.micro from WebKit's version numbers.
  static const std::string engine_version = std::to_string(webkit_get_major_version()) + "." +
                                            std::to_string(webkit_get_minor_version()) + "." +
                                            std::to_string(webkit_get_micro_version());
  auto step = plan_builtin(call.command, call.window, call.url, call.args, engine_version);
  using Kind = BuiltinStep::Kind;
  switch (step.kind) {
    case Kind::not_builtin:
      return false;
    case Kind::answer:
      call.reply->resolve(step.value);
      return true;
    case Kind::refuse:
      call.reply->reject(step.value);
      return true;
    case Kind::open_url:
      // The opener's result decides the answer: its error text on failure, or null on success.
      if (auto opened = open_url(step.value.get<std::string>()); !opened) {
        call.reply->reject(shell::OrderedJson(opened.error()));
      } else {
        call.reply->resolve(shell::OrderedJson(nullptr));
      }
      return true;
    case Kind::start_dragging: {
      // Dragging targets the caller's own window by label; if that label is gone, the call is
      // rejected with "no window".
      auto it = windows_.find(call.window);
      auto dragged = it == windows_.end() ? shell::Status(std::unexpected("no window " + call.window))
                                          : it->second->start_dragging();
      if (dragged) {
        call.reply->resolve(shell::OrderedJson(nullptr));
      } else {
        call.reply->reject(shell::OrderedJson(dragged.error()));
      }
      return true;
    }
  }
  return false;
}

WebKitWebView* LinuxShell::automation_view() const {
  // WebDriver uses the main window, or the first window created when none is labelled main; the
  // result is null when neither exists.
  auto it = windows_.find("main");
  if (it == windows_.end()) it = windows_.find(first_label_);
  return it == windows_.end() ? nullptr : it->second->view();
}

void LinuxShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  // Reads up to three dot-separated numbers, with missing parts left at zero: "1.4.2-beta" gives
  // 1, 4, 2, and "1.4" gives 1, 4, 0.
  std::uint64_t part[3] = {0, 0, 0};
  std::string_view v = config::version;
  for (auto& p : part) {
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
    v.remove_prefix(static_cast<std::size_t>(end - v.data()));
    if (ec != std::errc() || v.empty()) break;
    v.remove_prefix(1);
  }
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::product_name).c_str());
  webkit_application_info_set_version(info, part[0], part[1], part[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session's requests for a web view are answered with an existing window's view, not a new
  // one.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

WebKitWebView* LinuxShell::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<LinuxShell*>(data)->automation_view();
}

}  // namespace platform::linux_gtk
