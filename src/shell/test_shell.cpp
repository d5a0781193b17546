/*
 * Stands in for the windowing platform so launcher code can be driven and observed. TestShell and
 * TestWindow record each request (emitted events, opened addresses, tray menus, start-at-login
 * calls, the exit code, window calls) and return copies through getters. Each object's mutex
 * guards its state only while it is read or written. Hooks are copied under the lock and called
 * after it is released, so a hook may call back into the same object without deadlocking. Work
 * posted with run_on_main waits in a queue until a test calls pump or pump_until on the thread it
 * treats as main.
 */
#include "shell/test_shell.h"

#include <algorithm>

#include "shell/deep_link_service.h"
#include "shell/window_label.h"

namespace shell {

TestWindow::TestWindow(WindowSpec want, bool loaded)
    : spec_(std::move(want)),
      visible_(spec_.visible),
      width_(static_cast<std::uint32_t>(spec_.size.width)),
      height_(static_cast<std::uint32_t>(spec_.size.height)),
      loaded_(loaded) {
  if (spec_.position) {
    x_ = static_cast<std::int32_t>(spec_.position->x);
    y_ = static_cast<std::int32_t>(spec_.position->y);
  }
}

std::string TestWindow::url() const {
  std::lock_guard lock(mutex_);
  return spec_.url;
}
bool TestWindow::visible() const {
  std::lock_guard lock(mutex_);
  // close() sets only closed_, so this check is what makes a closed window report hidden.
  return visible_ && !closed_;
}
Status TestWindow::show() {
  std::lock_guard lock(mutex_);
  calls_.push_back("show");
  visible_ = true;
  return {};
}
// Hide is not recorded in calls_, which keeps the list to the four names the header gives.
Status TestWindow::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
  return {};
}
Status TestWindow::unminimize() {
  std::lock_guard lock(mutex_);
  calls_.push_back("unminimize");
  return {};
}
Status TestWindow::focus() {
  std::lock_guard lock(mutex_);
  calls_.push_back("focus");
  return {};
}
Status TestWindow::set_icon(const Rgba& icon) {
  std::lock_guard lock(mutex_);
  // Of the setters here, only set_icon refuses a closed window.
  if (closed_) return std::unexpected(std::string("the window is closed"));
  icon_ = icon;
  return {};
}
// The callbacks are swapped out under the lock and run after it is released, so they may call back
// into this window. Anything registered after loaded_ is set runs at once. A second call finds the
// list empty and runs nothing.
void TestWindow::finish_load() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    loaded_ = true;
    waiting.swap(after_load_);
  }
  for (auto& fn : waiting) fn();
}

void TestWindow::after_first_load(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (!loaded_) {
      after_load_.push_back(std::move(fn));
      return;
    }
  }
  // Runs on the caller's thread, outside the lock.
  fn();
}

std::optional<Rgba> TestWindow::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}
std::vector<std::string> TestWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}
void TestWindow::on_navigation(std::function<bool(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  navigation_ = std::move(hook);
}
void TestWindow::on_download(std::function<void(DownloadEvent&)> hook) {
  std::lock_guard lock(mutex_);
  download_ = std::move(hook);
}
bool TestWindow::navigate(const std::string& url) {
  std::function<bool(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = navigation_;
  }
  // With no hook, every address is allowed. The address is stored only when the hook returns true.
  const bool allowed = !hook || hook(url);
  if (allowed) {
    std::lock_guard lock(mutex_);
    spec_.url = url;
  }
  return allowed;
}
std::filesystem::path TestWindow::download(const std::string& url, const std::filesystem::path& proposed) {
  std::function<void(DownloadEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = download_;
  }
  // The destination starts as `proposed`; with no hook it comes back unchanged.
  DownloadEvent event{DownloadEvent::Kind::started, url, proposed};
  if (hook) hook(event);
  return event.destination;
}
Status TestWindow::close() {
  std::lock_guard lock(mutex_);
  calls_.push_back("close");
  closed_ = true;
  return {};
}
Status TestWindow::set_size(Size logical) {
  std::lock_guard lock(mutex_);
  // Logical size times the current scale, cast to an integer: 801×600 at scale 1.5 gives
  // 1201.5×900, which becomes 1201×900.
  width_ = static_cast<std::uint32_t>(logical.width * scale_);
  height_ = static_cast<std::uint32_t>(logical.height * scale_);
  return {};
}
Status TestWindow::center() { return {}; }

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> TestWindow::inner_size() const {
  std::lock_guard lock(mutex_);
  return std::pair{width_, height_};
}
std::expected<std::pair<std::int32_t, std::int32_t>, std::string> TestWindow::outer_position() const {
  std::lock_guard lock(mutex_);
  return std::pair{x_, y_};
}
std::expected<double, std::string> TestWindow::scale_factor() const {
  std::lock_guard lock(mutex_);
  return scale_;
}
void TestWindow::on_event(std::function<void(WindowEvent&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

// Only close_requested can close the window, and only when the hook leaves prevent_close false;
// with no hook, a close request always closes it. A true result means the window stays open.
bool TestWindow::fire(WindowEventKind kind) {
  std::function<void(WindowEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  WindowEvent event{kind, false};
  if (hook) hook(event);
  if (kind == WindowEventKind::close_requested && !event.prevent_close) {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  return event.prevent_close;
}

// Sets physical geometry directly, with no scaling. The scale given here is what later set_size
// calls multiply by.
void TestWindow::place(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y, double scale) {
  std::lock_guard lock(mutex_);
  width_ = w;
  height_ = h;
  x_ = x;
  y_ = y;
  scale_ = scale;
}

bool TestWindow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

TestShell::TestShell(std::filesystem::path resource_dir, std::vector<std::string> args)
    : resource_dir_(std::move(resource_dir)), args_(std::move(args)) {}

std::expected<std::filesystem::path, std::string> TestShell::resource_dir() const { return resource_dir_; }

// The checks run in this order: the label rule, then the injected failure, then the duplicate
// label. A closed window's label may be reused; its map entry is replaced. on_window runs after
// the lock is released.
std::expected<std::shared_ptr<Window>, std::string> TestShell::create_window(const WindowSpec& want) {
  if (auto refused = window_label_refusal(want.label)) return std::unexpected(std::move(*refused));
  if (window_failure) return std::unexpected(*window_failure);
  auto w = std::make_shared<TestWindow>(want, pages_load_at_once);
  std::unique_lock lock(mutex_);
  if (auto it = windows_.find(want.label); it != windows_.end() && !it->second->closed()) {
    return std::unexpected("a window with the label `" + want.label + "` already exists");
  }
  windows_[want.label] = w;
  lock.unlock();
  if (on_window) on_window(want);
  return w;
}

std::shared_ptr<Window> TestShell::window(std::string_view label) const { return test_window(label); }

// An unknown or closed label runs fn at once, so it is never left waiting.
void TestShell::after_first_load(std::string_view label, std::function<void()> fn) {
  if (auto w = test_window(label)) {
    w->after_first_load(std::move(fn));
  } else {
    fn();
  }
}

std::shared_ptr<TestWindow> TestShell::test_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->closed()) return nullptr;
  return it->second;
}

// std::map iterates in key order, so the labels come back sorted, with closed windows left out.
std::vector<std::string> TestShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) {
    if (!w->closed()) out.push_back(label);
  }
  return out;
}

void TestShell::emit(std::string_view event, const OrderedJson& payload) {
  // The payload is turned into compact text now, so the record keeps the value as it was at emit
  // time.
  Emitted e{std::string(event), base::json::write_compact(payload)};
  {
    std::lock_guard lock(mutex_);
    emitted_.push_back(e);
  }
  if (on_emit) on_emit(e);
}

void TestShell::run_on_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  // Wakes a pump_until that is waiting, so queued work runs without waiting out its slice.
  wake_.notify_all();
}

void TestShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // Only records the code; a later call overwrites it.
  exit_code_ = code;
}

Status TestShell::open_url(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
  }
  if (on_open) on_open(url);
  return {};
}

Status TestShell::create_tray(const TraySpec& want) {
  {
    std::lock_guard lock(mutex_);
    // A failing creation records nothing and leaves any existing tray in place.
    if (tray_failure) return std::unexpected(*tray_failure);
    // A second creation replaces the tray and appends its menu to menus_.
    tray_ = want;
    menus_.push_back(want.menu);
  }
  if (on_tray_set) on_tray_set(want.menu);
  return {};
}

Status TestShell::set_tray_menu(std::string_view id, const Menu& menu) {
  {
    std::lock_guard lock(mutex_);
    // The id must match the current tray's id.
    if (!tray_ || tray_->id != id) return std::unexpected(std::string("there is no tray ") + std::string(id));
    tray_->menu = menu;
    menus_.push_back(menu);
  }
  if (on_tray_set) on_tray_set(menu);
  return {};
}

bool TestShell::has_tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return tray_ && tray_->id == id;
}

void TestShell::on_tray_menu(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  tray_menu_hook_ = std::move(hook);
}

void TestShell::on_tray_icon(std::function<void(const TrayIconEvent&)> hook) {
  std::lock_guard lock(mutex_);
  tray_icon_hook_ = std::move(hook);
}

void TestShell::on_second_instance(SecondLaunchHook hook) {
  std::lock_guard lock(mutex_);
  second_instance_hook_ = std::move(hook);
}

void TestShell::on_deep_link_urls(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  deep_link_hook_ = std::move(hook);
}

// Both hooks are copied under a single lock. The deep-link payload is recorded through emit, with
// on_emit called, before the listener hears the same compact text. The second-launch hook then
// runs with the unchanged args, whether or not deep links were found.
void TestShell::second_launch(const std::vector<std::string>& args, const std::string& cwd, std::size_t dropped) {
  SecondLaunchHook hook;
  std::function<void(const std::string&)> listener;
  {
    std::lock_guard lock(mutex_);
    hook = second_instance_hook_;
    listener = deep_link_hook_;
  }
  if (auto urls = deep_link_urls(args, deep_link_schemes, dropped)) {
    emit(deep_link_event, *urls);
    if (listener) listener(base::json::write_compact(*urls));
  }
  if (hook) hook(args, cwd, dropped);
}

void TestShell::pick(const std::string& id) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = tray_menu_hook_;
  }
  if (hook) hook(id);
}

void TestShell::tray_icon_event(const TrayIconEvent& event) {
  std::function<void(const TrayIconEvent&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = tray_icon_hook_;
  }
  if (hook) hook(event);
}

std::optional<TraySpec> TestShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::vector<Menu> TestShell::tray_menus() const {
  std::lock_guard lock(mutex_);
  return menus_;
}

Status TestShell::reveal_file(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  // Shares opened_ with open_url, but on_open is not called.
  opened_.push_back(file.string());
  return {};
}

Status TestShell::autostart_enable() {
  std::lock_guard lock(mutex_);
  // Each attempt is recorded, even one that autostart_fails makes fail.
  autostart_.push_back("enable");
  if (autostart_fails) return std::unexpected(std::string("the login entry could not be written"));
  return {};
}

Status TestShell::autostart_disable() {
  std::lock_guard lock(mutex_);
  autostart_.push_back("disable");
  if (autostart_fails) return std::unexpected(std::string("the login entry could not be removed"));
  return {};
}

void TestShell::pump() {
  // Because `done` always holds and the limit is zero, this returns once the queue is empty. Work
  // queued by queued work also runs in the same call.
  pump_until([] { return true; }, std::chrono::milliseconds(0));
}

// Queued functions run one at a time, outside the lock. `done` is checked only when the queue is
// empty, and also outside the lock, so it may query the shell. Once the deadline passes, the
// result is a final evaluation of `done`.
bool TestShell::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      if (queue_.empty()) {
        lock.unlock();
        if (done()) return true;
        lock.lock();
        // Work done on other threads does not come through the queue: look again often.
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
        // wait_until returns false only when the slice ends with the queue still empty; otherwise
        // control falls through to take the front item.
        if (queue_.empty() && !wake_.wait_until(lock, slice, [this] { return !queue_.empty(); })) {
          if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            return done();
          }
          continue;
        }
      }
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

std::vector<TestShell::Emitted> TestShell::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}
std::vector<std::string> TestShell::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}
std::vector<std::string> TestShell::autostart_calls() const {
  std::lock_guard lock(mutex_);
  return autostart_;
}
std::optional<int> TestShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// The first resolve or reject wins. Later calls are ignored and do not fire on_answer again.
void RecordingReply::resolve(const OrderedJson& answer) {
  {
    std::lock_guard lock(mutex_);
    if (answer_ || error_) return;
    answer_ = base::json::write_compact(answer);
  }
  if (on_answer) on_answer();
}

void RecordingReply::reject(const OrderedJson& error) {
  {
    std::lock_guard lock(mutex_);
    if (answer_ || error_) return;
    error_ = base::json::write_compact(error);
  }
  if (on_answer) on_answer();
}

bool RecordingReply::answered() const {
  std::lock_guard lock(mutex_);
  return answer_ || error_;
}
std::optional<std::string> RecordingReply::answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}
std::optional<std::string> RecordingReply::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

}  // namespace shell
