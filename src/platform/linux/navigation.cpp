// A window's say over where its page goes and where its downloads land: the navigation
// and download hooks.
#include <memory>
#include <string_view>

#include "platform/linux/addresses.h"
#include "platform/linux/linux_shell.h"

namespace platform::linux_gtk {

namespace fs = std::filesystem;

namespace {

std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

fs::path file_path(const char* uri) {
  if (!uri) return {};
  gchar* name = g_filename_from_uri(uri, nullptr, nullptr);
  if (!name) return {};
  fs::path out = name;
  g_free(name);
  return out;
}

using WeakWindow = std::weak_ptr<LinuxWindow>;

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data);
void on_download_finished(WebKitDownload* download, gpointer data);

}  // namespace

// Every step is put to judge_navigation. The navigation signal comes for subframes too,
// with nothing that tells them from the main frame; the response decision does tell. So
// an app window's navigation that the web view will load is asked about at its main-frame
// response (the page stays, as nothing of the new one is committed yet), and one that
// never gets a response (mailto:, other schemes) is asked at once. A new-window request
// is top-level by nature.
gboolean LinuxWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer data) {
  auto* self = static_cast<LinuxWindow*>(data);
  PolicyStep step{};
  std::string uri;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      uri = request_uri(webkit_navigation_action_get_request(action));
      step = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? PolicyStep::new_window : PolicyStep::navigation;
      break;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      uri = request_uri(webkit_response_policy_decision_get_request(response));
      step = webkit_response_policy_decision_is_main_frame_main_resource(response) ? PolicyStep::main_frame_response
                                                                                   : PolicyStep::frame_response;
      break;
    }
    default:
      return FALSE;
  }
  switch (judge_navigation(self->label_, step, uri)) {
    case NavigationVerdict::load:
      return FALSE;
    case NavigationVerdict::refuse:
      break;
    case NavigationVerdict::ask_hook: {
      if (!self->navigation_hook_) return FALSE;
      // A copy, and the window kept: the hook may replace itself or close the window.
      auto keep = self->shared_from_this();
      auto hook = self->navigation_hook_;
      if (hook(uri)) return FALSE;
      break;
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void LinuxWindow::track_download(WebKitDownload* download) {
  // The download may outlive the window; it hears of the window only while it exists.
  auto connect = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(download, signal, callback, new WeakWindow(weak_from_this()),
                          [](gpointer p, GClosure*) { delete static_cast<WeakWindow*>(p); }, GConnectFlags{});
  };
  connect("decide-destination", G_CALLBACK(on_decide_destination));
  connect("finished", G_CALLBACK(on_download_finished));
}

namespace {

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto window = static_cast<WeakWindow*>(data)->lock();
  if (!window) return FALSE;
  // The web view's own choice: the Downloads folder, else the home folder.
  fs::path folder = window->downloads_folder();
  shell::DownloadEvent event;
  event.kind = shell::DownloadEvent::Kind::started;
  event.url = request_uri(webkit_download_get_request(download));
  event.destination = folder / fs::path(suggested && *suggested ? suggested : "download").filename();
  const fs::path proposed = event.destination;
  window->fire_download(event);
  const fs::path& chosen = event.destination.is_absolute() && event.destination.has_filename() ? event.destination
                                                                                                 : proposed;
  auto uri = file_uri(chosen);
  if (!uri) uri = file_uri(proposed);
  if (!uri) return FALSE;
  webkit_download_set_destination(download, uri->c_str());
  return TRUE;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  auto window = static_cast<WeakWindow*>(data)->lock();
  if (!window) return;
  shell::DownloadEvent event;
  event.kind = shell::DownloadEvent::Kind::finished;
  event.url = request_uri(webkit_download_get_request(download));
  event.destination = file_path(webkit_download_get_destination(download));
  window->fire_download(event);
}

}  // namespace

fs::path LinuxWindow::downloads_folder() const {
  if (auto dir = shell_.downloads_dir()) return *dir;
  return fs::path(g_get_home_dir());
}

void LinuxWindow::fire_download(shell::DownloadEvent& event) {
  auto keep = shared_from_this();
  auto hook = download_hook_;
  if (hook) hook(event);
}

}  // namespace platform::linux_gtk
