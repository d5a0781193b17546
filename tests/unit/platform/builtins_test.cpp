// The bridge's answers to the shell's built-in operations: who may call them, and what a
// permitted call gets.
#include "platform/linux/builtins.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/permissions.h"

namespace platform::linux_gtk {
namespace {

using shell::Json;
using Kind = BuiltinStep::Kind;

constexpr const char* own = "verdle://localhost/index.html";

// Defaults to the main window on its own page with an empty argument object; the last argument is
// the shell version, which app.shell_version echoes back in the facts test.
BuiltinStep plan(std::string_view command, std::string_view window = "main", std::string_view url = own,
                 Json args = Json::object()) {
  return plan_builtin(command, window, url, args, "2.50.6");
}

// Refusals and opener steps carry their text as a string value; any other value reads as an empty
// string, so the comparisons below need no type check.
std::string text(const BuiltinStep& step) { return step.value.is_string() ? step.value.get<std::string>() : ""; }

TEST(Builtins, LauncherCommandsAndUnknownNamesPassThrough) {
  // Names are matched exactly, so "app" and "App.version" are not taken for the app.* built-ins
  // and fall through like the unknown and empty names.
  for (const char* name : {"settings_read", "about_info", "__test_emit", "no_such", "", "app", "App.version"}) {
    EXPECT_EQ(plan(name).kind, Kind::not_builtin) << name;
    // Whoever asks: the launcher's dispatcher answers these.
    EXPECT_EQ(plan(name, "app:notes", "http://127.0.0.1:5173/").kind, Kind::not_builtin) << name;
  }
}

TEST(Builtins, RefusedByNameAsSentOutsideTheGrants) {
  struct Case {
    const char* command;
    const char* window;
    const char* url;
  };
  // Each case sends a built-in from a window or page its grant does not cover: an app window, the
  // about window asking for main-only steps, main on a page outside the origin (no trailing slash,
  // a longer host), and labels that only begin like a launcher window's.
  const Case cases[] = {
      {"app.version", "app:notes", "http://127.0.0.1:5173/"},
      {"event.listen", "app:notes", "http://127.0.0.1:5173/"},
      {"opener.open_url", "app:notes", "http://127.0.0.1:5173/"},
      {"app.version", "app:notes", own},  // an app window never, whatever it shows
      {"updater.check", "about", "verdle://localhost/about.html"},
      {"window.start_dragging", "about", "verdle://localhost/about.html"},
      {"event.listen", "main", "http://127.0.0.1:5173/"},  // a launcher window that went elsewhere
      {"event.listen", "main", "verdle://localhost"},
      {"event.listen", "main", "verdle://localhost.example/index.html"},
      {"app.name", "mainx", own},
      {"app.name", "about2", own},
  };
  for (const auto& c : cases) {
    auto step = plan(c.command, c.window, c.url);
    EXPECT_EQ(step.kind, Kind::refuse) << c.command << " from " << c.window;
    EXPECT_EQ(text(step), std::string("Command ") + c.command + " not allowed by ACL") << c.command;
  }
}

TEST(Builtins, FactsAndListeningAreAnswered) {
  const std::pair<const char*, Json> cases[] = {
      {"app.name", "Zindle App Verdle"},
      {"app.version", "0.1.5"},
      {"app.identifier", "verdle.zindleapp.launcher"},
      {"app.shell_version", "2.50.6"},
      {"event.listen", nullptr},
      {"event.unlisten", nullptr},
  };
  for (const auto& [command, value] : cases) {
    for (const char* window : {"main", "about"}) {
      // Both launcher windows are answered from the about page: the grant asks only that the page
      // lie under the origin, not that it be the window's own page.
      auto step = plan(command, window, "verdle://localhost/about.html");
      EXPECT_EQ(step.kind, Kind::answer) << command << " from " << window;
      EXPECT_EQ(Json(step.value), value) << command;
    }
  }
}

TEST(Builtins, UpdaterIsRefusedUntilThereIsOne) {
  for (const char* command : {"updater.check", "updater.download", "updater.download_and_install", "updater.install"}) {
    // The main window holds these grants, yet every updater command is refused with one fixed
    // sentence rather than the ACL one.
    auto step = plan(command);
    EXPECT_EQ(step.kind, Kind::refuse) << command;
    EXPECT_EQ(text(step), "The updater is not ready.") << command;
  }
}

// Dragging gets no value; the step tells the shell to start the drag itself.
TEST(Builtins, DraggingIsTheShellsStepInTheMainWindow) { EXPECT_EQ(plan("window.start_dragging").kind, Kind::start_dragging); }

TEST(Builtins, OpenerKeepsToItsScope) {
  for (const char* url : {"https://code.example/x?y=1#z", "http://127.0.0.1:1/", "mailto:someone@example.org",
                          "tel:+441234"}) {
    // The address comes back unchanged, query and fragment included.
    auto step = plan("opener.open_url", "about", "verdle://localhost/about.html", Json{{"url", url}});
    EXPECT_EQ(step.kind, Kind::open_url) << url;
    EXPECT_EQ(text(step), url);
  }
  // Local files, scripts, the launcher's own origin and an upper-case scheme fall outside the
  // opener's scope and are refused with the address quoted.
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "verdle://localhost/index.html", "HTTPS://A/"}) {
    auto step = plan("opener.open_url", "main", own, Json{{"url", url}});
    EXPECT_EQ(step.kind, Kind::refuse) << url;
    EXPECT_EQ(text(step), std::string("Not allowed to open url ") + url);
  }
  // Arguments must be an object holding a string under "url": an empty object, a number, another
  // key and a bare string all get the same sentence.
  for (const Json& args : {Json::object(), Json{{"url", 5}}, Json{{"path", "https://a"}}, Json("https://a")}) {
    auto step = plan("opener.open_url", "main", own, args);
    EXPECT_EQ(step.kind, Kind::refuse) << args.dump();
    EXPECT_EQ(text(step), "opener.open_url needs a string \"url\".");
  }
  EXPECT_EQ(plan_builtin("opener.open_url", "main", own, std::string("https://a"), "2").kind, Kind::refuse);
}

TEST(Builtins, EveryOtherGrantedOperationSaysItIsNotOffered) {
  const std::set<std::string_view> offered = {
      "app.name",         "app.version",   "app.identifier", "app.shell_version", "event.listen",
      "event.unlisten",   "opener.open_url", "updater.check", "updater.download",  "updater.download_and_install",
      "updater.install",  "window.start_dragging",
  };
  std::size_t refused = 0;
  // Walks every grant of the main window and skips the offered names; each remaining one must be
  // refused as not offered.
  for (const auto& entry : config::permission_entries()) {
    if (entry.window != "main" || offered.contains(entry.operation)) continue;
    auto step = plan(entry.operation);
    EXPECT_EQ(step.kind, Kind::refuse) << entry.operation;
    EXPECT_EQ(text(step), std::string(entry.operation) + " is not offered by this launcher.");
    ++refused;
  }
  // Twelve names are offered, so this expects 88 refusals; adding or removing a main-window grant
  // outside the offered set changes the count and fails here.
  EXPECT_EQ(refused, 100u - offered.size());
}

}  // namespace
}  // namespace platform::linux_gtk
