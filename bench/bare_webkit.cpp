// The floor of the stack for start-up and memory: one GtkWindow holding one WebKitWebView
// that loads one small page from a custom scheme, and nothing else. At the view's first
// finished load it prints "loaded <ms since process start>", as the launcher does with
// --report-load.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace {

constexpr std::string_view page =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Bare</title>"
    "<style>body{font:16px sans-serif;margin:40px}</style></head>"
    "<body><h1>Bare web view</h1><p>One static page and nothing else.</p></body></html>";

void on_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
  g_object_unref(stream);
}

// Milliseconds since the kernel started this process (10 ms steps): field 22 of
// /proc/self/stat, counted from the ")" that closes the command name.
double ms_since_start() {
  char stat[1024] = {};
  unsigned long long start_ticks = 0;
  if (FILE* f = std::fopen("/proc/self/stat", "r")) {
    stat[std::fread(stat, 1, sizeof stat - 1, f)] = '\0';
    std::fclose(f);
  }
  if (const char* p = std::strrchr(stat, ')')) {
    std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                &start_ticks);
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6 -
         static_cast<double>(start_ticks) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  std::printf("loaded %.0f\n", ms_since_start());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("cannot open the display\n", stderr);
    return 1;
  }
  webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "bare", on_request, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(view, "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
