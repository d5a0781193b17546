/*
 * Builds and drives one GTK top-level window that holds a WebKit view, and turns its GTK signals
 * into the window events its hook hears. Every signal handler is connected in build with this
 * object as its data and removed in forget_widgets, which runs on destroy and in the destructor;
 * after that, every widget-touching method returns the "closed" error. Closing, from close() or
 * the close button, first asks the hook through request_close; destruction then forgets the
 * widgets, fires destroyed and tells the shell. Work queued with after_first_load waits for the
 * first finished load or a ten-second timeout, whichever comes first, and runs at once after that.
 */
#include "platform/linux/linux_shell.h"

#include <cmath>
#include <utility>

#ifdef VERDLE_AUTOMATION
#include "platform/linux/startup_report.h"
#endif

namespace platform::linux_gtk {

namespace {

int logical(double v) { return static_cast<int>(std::lround(v)); }

// A page that has not loaded by then keeps nothing waiting any longer.
constexpr guint first_load_patience_s = 10;

}  // namespace

LinuxWindow::LinuxWindow(LinuxShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}

LinuxWindow::~LinuxWindow() { forget_widgets(); }

// A second call does nothing, because the pointers are null by then. Only content_ is unreferenced
// here, as it is the one reference this object owns.
void LinuxWindow::forget_widgets() {
  if (first_load_overdue_) g_source_remove(first_load_overdue_);
  first_load_overdue_ = 0;
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }
  window_ = nullptr;
  view_ = nullptr;
  content_ = nullptr;
}

void LinuxWindow::build(const shell::WindowSpec& want, const std::string& address, WebKitWebView* related) {
  // The content manager exists before the view so that install_bridge can set it up before the
  // view is made with it.
  content_ = webkit_user_content_manager_new();
  install_bridge();
  // The view keeps a content manager of its own (so a page call still tells its window)
  // when it shares a related view's web process.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                    //
                                       "web-context", shell_.web_context(),                    //
                                       "related-view", related,                                //
                                       "user-content-manager", content_,                       //
                                       "is-controlled-by-automation", shell_.automation() ? TRUE : FALSE,
                                       nullptr));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, want.title.c_str());
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // These are kept so that set_size, center, inner_size and the size-allocate handler compare
  // against the last request, e.g. 1024.6 becomes 1025.
  width_ = logical(want.size.width);
  height_ = logical(want.size.height);
  resizable_ = want.resizable;
  maximizable_ = want.maximizable;
  gtk_window_set_resizable(win, want.resizable ? TRUE : FALSE);
  gtk_window_set_default_size(win, width_, height_);
  // A fixed window takes its size from what its content asks for.
  if (!resizable_) gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
  if (want.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = logical(want.min_size->width);
    geometry.min_height = logical(want.min_size->height);
    gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (want.position) {
    last_x_ = logical(want.position->x);
    last_y_ = logical(want.position->y);
    gtk_window_move(win, last_x_, last_y_);
  }
  if (want.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);

  // Each handler gets this as its data, which is how forget_widgets finds and removes all of them
  // at once.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
  g_signal_connect(view_, "size-allocate", G_CALLBACK(on_size_allocate), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // Without this timeout, a page that never finishes loading would keep after_first_load work
  // waiting forever.
  first_load_overdue_ = g_timeout_add_seconds(first_load_patience_s, on_first_load_overdue, this);
#ifdef VERDLE_AUTOMATION
  if (label_ == "main" && shell_.reports_start()) startup_report::watch_first_load(view_);
#endif

  // The view is always shown, but the window only when asked, so a hidden window still loads its
  // page.
  webkit_web_view_load_uri(view_, address.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (want.visible) gtk_widget_show(window_);
}

// E.g. "the window main is closed".
shell::Status LinuxWindow::closed() const { return std::unexpected("the window " + label_ + " is closed"); }

std::string LinuxWindow::url() const {
  if (!view_) return {};
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

bool LinuxWindow::visible() const { return window_ && gtk_widget_get_visible(window_); }

shell::Status LinuxWindow::show() {
  if (!window_) return closed();
  gtk_widget_show(window_);
  return {};
}

shell::Status LinuxWindow::hide() {
  if (!window_) return closed();
  gtk_widget_hide(window_);
  return {};
}

shell::Status LinuxWindow::unminimize() {
  if (!window_) return closed();
  gtk_window_deiconify(GTK_WINDOW(window_));
  return {};
}

shell::Status LinuxWindow::focus() {
  if (!window_) return closed();
  // It is deiconified first, so that a minimised window comes back before it is presented.
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_window_present(GTK_WINDOW(window_));
  return {};
}

shell::Status LinuxWindow::close() {
  if (!window_) return closed();
  // Like the close button: the window's hook may keep it.
  if (request_close() && window_) gtk_widget_destroy(window_);
  return {};
}

shell::Status LinuxWindow::set_size(shell::Size size) {
  if (!window_) return closed();
  width_ = logical(size.width);
  height_ = logical(size.height);
  // This mirrors build: a resizable window is resized, and a fixed one changes the size its view
  // asks for. Because width_ is updated first, an allocation that matches the request fires no
  // resized event.
  if (resizable_) {
    gtk_window_resize(GTK_WINDOW(window_), width_, height_);
  } else {
    gtk_widget_set_size_request(GTK_WIDGET(view_), width_, height_);
  }
  return {};
}

shell::Status LinuxWindow::center() {
  if (!window_) return closed();
  GtkWindow* win = GTK_WINDOW(window_);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // Before the window is mapped there is no frame to measure, so GTK's own centring is left to
  // apply when the window is placed.
  if (!gtk_widget_get_mapped(window_) || !gdk) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    return {};
  }
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  if (!monitor) return std::unexpected(std::string("no monitor to centre the window on"));
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);

  // The outer size is the inner size as last asked for plus whatever frame there is now,
  // so a resize that is still on its way centres at its new size.
  int inner_w = 0;
  int inner_h = 0;
  gtk_window_get_size(win, &inner_w, &inner_h);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  // Example: width_ 800, a stale inner width of 780 and a frame 800 wide give 20 px of frame and
  // an outer width of 820; on a 1920-wide work area at x 0 the window moves to x 550.
  const int outer_w = width_ + std::max(0, frame.width - inner_w);
  const int outer_h = height_ + std::max(0, frame.height - inner_h);
  gtk_window_move(win, area.x + (area.width - outer_w) / 2, area.y + (area.height - outer_h) / 2);
  return {};
}

shell::Status LinuxWindow::set_icon(const shell::Rgba& icon) {
  if (!window_) return closed();
  constexpr std::uint32_t largest = 4096;
  // The byte count must equal width times height times 4, e.g. 16 for a 2x2 icon. The 4096 cap
  // keeps the row stride w * 4 within int.
  if (icon.width == 0 || icon.height == 0 || icon.width > largest || icon.height > largest ||
      icon.pixels.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return std::unexpected(std::string("the icon's pixels do not match its size"));
  }
  // The pixbuf copies the pixels: the caller's buffer need not outlive the call.
  GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
  const int w = static_cast<int>(icon.width);
  // The pixbuf is 8-bit RGB with alpha, tightly packed: a 32-pixel-wide icon has 128 bytes per
  // row.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, w, static_cast<int>(icon.height),
                                                w * 4);
  // The pixbuf holds its own reference to the bytes, so dropping this one does not free them.
  g_bytes_unref(bytes);
  gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
  g_object_unref(pixbuf);
  return {};
}

shell::Status LinuxWindow::start_dragging() {
  // A window that is not yet realized reports the same "closed" error.
  if (!window_ || !gtk_widget_get_realized(window_)) return closed();
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(std::string("there is no pointer to drag the window with"));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // Pages ask on a button press. With no button held there is nothing to drag with, and a
  // move begun anyway would hold the pointer until it next moved.
  GdkModifierType state{};
  gdk_device_get_state(pointer, gtk_widget_get_window(window_), nullptr, &state);
  // The first held button is used, in the order primary, middle, secondary.
  const int button = (state & GDK_BUTTON1_MASK)   ? GDK_BUTTON_PRIMARY
                     : (state & GDK_BUTTON2_MASK) ? GDK_BUTTON_MIDDLE
                     : (state & GDK_BUTTON3_MASK) ? GDK_BUTTON_SECONDARY
                                                  : 0;
  if (button != 0) gtk_window_begin_move_drag(GTK_WINDOW(window_), button, x, y, GDK_CURRENT_TIME);
  return {};
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> LinuxWindow::inner_size() const {
  if (!window_) return std::unexpected("the window " + label_ + " is closed");
  int w = width_;
  int h = height_;
  // Once the window is mapped, the view's real allocation is used; before that, the last requested
  // size. Logical sizes are multiplied by the integer scale, so 800x600 at scale 2 gives
  // 1600x1200.
  if (gtk_widget_get_mapped(window_)) {
    w = gtk_widget_get_allocated_width(GTK_WIDGET(view_));
    h = gtk_widget_get_allocated_height(GTK_WIDGET(view_));
  }
  const int scale = gtk_widget_get_scale_factor(window_);
  return std::pair{static_cast<std::uint32_t>(std::max(0, w * scale)),
                   static_cast<std::uint32_t>(std::max(0, h * scale))};
}

std::expected<std::pair<std::int32_t, std::int32_t>, std::string> LinuxWindow::outer_position() const {
  if (!window_) return std::unexpected("the window " + label_ + " is closed");
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  const int scale = gtk_widget_get_scale_factor(window_);
  // As in inner_size, the position is converted to device pixels with the integer scale factor.
  return std::pair{static_cast<std::int32_t>(x * scale), static_cast<std::int32_t>(y * scale)};
}

std::expected<double, std::string> LinuxWindow::scale_factor() const {
  if (!window_) return std::unexpected("the window " + label_ + " is closed");
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

void LinuxWindow::fire(shell::WindowEvent& event) {
  // A copy: the hook may replace itself.
  auto hook = hook_;
  if (hook) hook(event);
}

bool LinuxWindow::request_close() {
  // This reference keeps the object alive even if the hook drops the last other reference while it
  // runs.
  auto keep = shared_from_this();
  shell::WindowEvent event{shell::WindowEventKind::close_requested};
  fire(event);
  return !event.prevent_close;
}

gboolean LinuxWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Returning FALSE lets GTK go on to destroy the window; TRUE keeps it.
  return static_cast<LinuxWindow*>(data)->request_close() ? FALSE : TRUE;
}

gboolean LinuxWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  // Configure events also come for size changes, so moved fires only when the position differs
  // from the last one, which build sets from the requested position.
  if (e->x != self->last_x_ || e->y != self->last_y_) {
    self->last_x_ = e->x;
    self->last_y_ = e->y;
    shell::WindowEvent event{shell::WindowEventKind::moved};
    self->fire(event);
  }
  return FALSE;
}

void LinuxWindow::on_size_allocate(GtkWidget*, GdkRectangle* a, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  // Allocations equal to the recorded size, including ones that merely carry out a set_size, fire
  // no event.
  if (a->width == self->width_ && a->height == self->height_) return;
  self->width_ = a->width;
  self->height_ = a->height;
  shell::WindowEvent event{shell::WindowEventKind::resized};
  self->fire(event);
}

void LinuxWindow::on_realize(GtkWidget* widget, gpointer data) {
  // The window manager's function hints take the maximise button away (a fixed size alone
  // does only with managers that read the size hints that way). With GDK_FUNC_ALL the
  // other bits name what is left out.
  auto* self = static_cast<LinuxWindow*>(data);
  if (self->maximizable_) return;
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    // For a window that is both fixed and not maximizable, left_out is MAXIMIZE plus RESIZE, and
    // both are removed from the functions the manager offers.
    int left_out = GDK_FUNC_MAXIMIZE;
    if (!self->resizable_) left_out |= GDK_FUNC_RESIZE;
    gdk_window_set_functions(gdk, static_cast<GdkWMFunction>(GDK_FUNC_ALL | left_out));
  }
}

void LinuxWindow::after_first_load(std::function<void()> fn) {
  if (first_load_done_) {
    // This runs synchronously, in the caller.
    fn();
  } else {
    after_first_load_.push_back(std::move(fn));
  }
}

void LinuxWindow::first_load_done() {
  // The load signal and the timeout can both arrive, but only the first of them counts.
  if (first_load_done_) return;
  first_load_done_ = true;
  if (first_load_overdue_) g_source_remove(first_load_overdue_);
  first_load_overdue_ = 0;
  // Later navigations' finished loads no longer reach this window.
  if (view_) g_signal_handlers_disconnect_by_func(view_, reinterpret_cast<gpointer>(on_load_changed), this);
  auto keep = shared_from_this();
  // The queue is emptied before any callback runs. Since first_load_done_ is already set, a
  // callback that calls after_first_load runs its work at once instead of adding to this list.
  auto waiting = std::exchange(after_first_load_, {});
  for (auto& fn : waiting) fn();
}

void LinuxWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<LinuxWindow*>(data)->first_load_done();
}

gboolean LinuxWindow::on_first_load_overdue(gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  // The id is cleared first because returning G_SOURCE_REMOVE already removes this source, so
  // first_load_done must not remove it again.
  self->first_load_overdue_ = 0;
  self->first_load_done();
  return G_SOURCE_REMOVE;
}

gboolean LinuxWindow::on_focus(GtkWidget*, GdkEventFocus*, gpointer data) {
  shell::WindowEvent event{shell::WindowEventKind::focus_changed};
  static_cast<LinuxWindow*>(data)->fire(event);
  return FALSE;
}

void LinuxWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  // This keeps the object alive through the hook and window_destroyed, in case either drops the
  // shell's reference.
  auto keep = self->shared_from_this();
  // The widgets are forgotten before the event fires, so the hook already finds the window closed.
  self->forget_widgets();
  shell::WindowEvent event{shell::WindowEventKind::destroyed};
  self->fire(event);
  self->shell_.window_destroyed(self->label_);
}

}  // namespace platform::linux_gtk
