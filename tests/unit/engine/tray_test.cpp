/*
 * Checks how a status answer becomes a list of running apps, how each app becomes a tray label,
 * and how those apps, plus an optional launcher update, become the tray menu that describe renders
 * as text.
 */
#include "engine/tray.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

using base::json::Value;

std::vector<RunningApp> apps_of(const char* status) { return read_running_apps(base::json::parse(status)->value); }

// Each label is followed by '|', so the number of apps shows as well.
std::string labels(const char* status) {
  std::string out;
  for (const auto& app : apps_of(status)) out += app_label(app) + "|";
  return out;
}

// Entries without a string id are skipped. Fields of the wrong type become empty instead of
// dropping the app, and both entries with a duplicate id are kept.
TEST(ReadRunningApps, SkipsWhatIsNotUsable) {
  EXPECT_TRUE(apps_of("[]").empty());
  EXPECT_TRUE(apps_of(R"({"running":{}})").empty());
  EXPECT_TRUE(apps_of(R"({"other":[]})").empty());
  EXPECT_TRUE(apps_of(R"({"running":[{"url":"http://127.0.0.1:1/"},{"id":3},5]})").empty());
  auto apps = apps_of(R"({"running":[{"id":"a","url":5,"health":null,"updateAvailable":1.5},{"id":"a"}]})");
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_FALSE(apps[0].url);
  EXPECT_FALSE(apps[0].health);
  EXPECT_FALSE(apps[0].update_available);
}

// Pieces are joined by two spaces in a fixed order. The port is read from url, or from url itself
// when it is only digits, and a leading + is allowed, while 70000 or 80a0 give no port. health
// must be exactly unavailable. Any updateAvailable string, even an empty one, gives update ready,
// and non-string unmet names are skipped.
TEST(AppLabel, PiecesInOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"running":[{"id":"notes","url":"http://127.0.0.1:8765/","health":"unavailable","updateAvailable":"2.0","models":{"unmet":["chat","vision"]}}]})",
       "notes  port 8765  not answering  update ready  no chat or vision model loaded|"},
      {R"({"running":[{"id":"a","url":"http://localhost:8765"}]})", "a  port 8765|"},
      {R"({"running":[{"id":"a","url":"http://localhost/x"}]})", "a|"},
      {R"({"running":[{"id":"a","url":"http://[::1]:9000/x"}]})", "a  port 9000|"},
      {R"({"running":[{"id":"a","url":"8080"}]})", "a  port 8080|"},
      {R"({"running":[{"id":"a","url":"http://h:+0080/"}]})", "a  port 80|"},
      {R"({"running":[{"id":"a","url":"http://h:70000/"}]})", "a|"},
      {R"({"running":[{"id":"a","url":"http://h:80a0/"}]})", "a|"},
      {R"({"running":[{"id":"a","url":""}]})", "a|"},
      {R"({"running":[{"id":"a","health":"Unavailable "}]})", "a|"},
      {R"({"running":[{"id":"a","updateAvailable":""}]})", "a  update ready|"},
      {R"({"running":[{"id":"a","models":{"unmet":["chat",3,"vision"]}}]})", "a  no chat or vision model loaded|"},
      {R"({"running":[{"id":"a","models":{"unmet":"chat"}}]})", "a|"},
  };
  for (auto [status, expected] : cases) EXPECT_EQ(labels(status), expected) << status;
}

// Renders one line per entry: the id, the text, and (off) when the entry is disabled, with submenu
// entries indented under their bracketed title.
std::string describe(const shell::Menu& menu) {
  std::string out;
  for (const auto& item : menu) {
    switch (item.kind) {
      case shell::MenuItem::Kind::separator:
        out += "---\n";
        break;
      case shell::MenuItem::Kind::submenu:
        out += "[" + item.text + "]\n";
        for (const auto& sub : item.items) {
          out += "  " + sub.id + " " + sub.text + (sub.enabled ? "" : " (off)") + "\n";
        }
        break;
      case shell::MenuItem::Kind::item:
        out += item.id + " " + item.text + (item.enabled ? "" : " (off)") + "\n";
        break;
    }
  }
  return out;
}

// Every menu ends with the same tail, and a launcher version, even an empty one, adds an update
// item first. Each app gets a submenu titled by its label with verb:id entries. Open is off
// without a url, and Update is off without an available update.
TEST(BuildTrayMenu, Layouts) {
  const std::string tail = "---\nshow Show the verdle\nabout About Zindle App Verdle\n---\nquit Quit\n";
  EXPECT_EQ(describe(build_tray_menu({}, std::nullopt)), "nothing Nothing is running (off)\n" + tail);
  EXPECT_EQ(describe(build_tray_menu({}, "0.2.0")),
            "launcher-update Zindle App Verdle 0.2.0 is ready\n---\nnothing Nothing is running (off)\n" + tail);
  EXPECT_TRUE(describe(build_tray_menu({}, "")).starts_with("launcher-update Zindle App Verdle  is ready\n---\n"));
  auto apps = apps_of(R"({"running":[{"id":"a","url":"http://127.0.0.1:1/","updateAvailable":""},{"id":"b:c"}]})");
  EXPECT_EQ(describe(build_tray_menu(apps, std::nullopt)),
            "[a  port 1  update ready]\n  open:a Open\n  stop:a Stop\n  update:a Update to \n"
            "[b:c]\n  open:b:c Open (off)\n  stop:b:c Stop\n  update:b:c Update (off)\n" +
                tail);
}

}  // namespace
}  // namespace engine
