/*
 * Prints startup timings to stdout for automation runs. Step lines carry milliseconds since the
 * process started, and a loaded line follows when the first watched view finishes loading. Page
 * milestone lines are measured inside the page. The process's age comes from its start time in
 * /proc/self/stat measured against CLOCK_BOOTTIME. Page times count from the epoch, so they are
 * moved onto the same base by subtracting that age from the wall clock.
 */
#include "platform/linux/startup_report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform::linux_gtk::startup_report {

namespace {

// Run in the loaded page: its own milestones once its first contentful paint is known (or
// after five seconds), one line each, "<name> <milliseconds since the epoch>".
constexpr const char* page_milestones_script = R"js(
const painted = () => performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint');
await new Promise((resolve) => {
  if (painted()) return resolve();
  const seen = new PerformanceObserver(() => { if (painted()) { seen.disconnect(); resolve(); } });
  seen.observe({ type: 'paint', buffered: true });
  setTimeout(resolve, 5000);
});
const origin = performance.timeOrigin;
const out = performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]);
const nav = performance.getEntriesByType('navigation')[0];
if (nav) {
  out.push(['response-end', nav.responseEnd], ['dom-content-loaded', nav.domContentLoadedEventEnd],
           ['load-event-end', nav.loadEventEnd]);
}
return out.map(([name, t]) => `${name} ${(origin + t).toFixed(1)}`).join('\n');
)js";

double ms_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Field 22 of /proc/self/stat (10 ms steps); the command name before it may hold spaces,
// so fields are counted from the ")" that closes it.
double ms_since_start() {
  char stat[1024] = {};
  unsigned long long start_ticks = 0;
  if (FILE* f = std::fopen("/proc/self/stat", "r")) {
    // A failed open leaves the buffer empty, no ")" is found and start_ticks stays 0, so the
    // result is then the time since boot.
    stat[std::fread(stat, 1, sizeof stat - 1, f)] = '\0';
    std::fclose(f);
  }
  if (const char* p = std::strrchr(stat, ')')) {
    // After the state character come fields 4 through 21, skipped as five, seven and six numbers,
    // and then field 22 is read.
    std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                &start_ticks);
  }
  // Ticks over _SC_CLK_TCK give seconds; at 100 ticks a second, 1234 ticks mean the process
  // started 12340 ms after boot.
  return ms_of(CLOCK_BOOTTIME) - static_cast<double>(start_ticks) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void on_milestones(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (!value) {
    std::printf("page milestones failed: %s\n", error->message);
    g_error_free(error);
    std::fflush(stdout);
    return;
  }
  // The page's clock counts from the epoch; the process's start is found on the same clock.
  const double started = ms_of(CLOCK_REALTIME) - ms_since_start();
  gchar* text = jsc_value_to_string(value);
  // strtok writes into the buffer, which is the string's own copy freed below.
  for (char* line = std::strtok(text, "\n"); line; line = std::strtok(nullptr, "\n")) {
    char name[64] = {};
    double at = 0;
    // Each name is printed with its epoch time minus the process start, so page lines share a base
    // with the step lines; names are cut at 63 characters.
    if (std::sscanf(line, "%63s %lf", name, &at) == 2 && at > 0) std::printf("page %.0f %s\n", at - started, name);
  }
  g_free(text);
  g_object_unref(value);
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Disconnected on the first finished load, so later navigations print nothing more.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  std::printf("loaded %.0f\n", ms_since_start());
  std::fflush(stdout);
  // The script runs as a function body, which is why it can use top-level await and return its
  // text to on_milestones.
  webkit_web_view_call_async_javascript_function(view, page_milestones_script, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_milestones, nullptr);
}

}  // namespace

bool wanted(const std::vector<std::string>& args) { return std::ranges::find(args, "--report-load") != args.end(); }

void step(std::string_view name) {
  std::printf("step %.0f %.*s\n", ms_since_start(), static_cast<int>(name.size()), name.data());
  std::fflush(stdout);
}

void watch_first_load(WebKitWebView* view) {
  // Only the handler is connected here; it reports when the view next finishes loading.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace platform::linux_gtk::startup_report
