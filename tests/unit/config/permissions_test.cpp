/*
 * Pins down the launcher's grant table and the checks built on it. permission_entries yields one
 * row per operation and window. allowed needs a matching row, an exactly matching window label and
 * a page that is the launcher's own. is_builtin_operation, opener_scope_allows and glob_match are
 * string checks tested on near-miss inputs. The counts are exact, so any change to the table must
 * also change the numbers here.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace config {
namespace {

// Expected total: 94 operations granted to both "main" and "about" give 188 rows, and 6 main-only
// operations add 6 more, so 194 rows cover 100 distinct operations.
TEST(Permissions, TableHoldsOneEntryPerOperationAndWindow) {
  const auto entries = permission_entries();
  EXPECT_EQ(entries.size(), 194u);

  std::map<std::string, std::set<std::string>> windows;
  for (const auto& e : entries) {
    // insert().second is false when the window is already in the set, so a repeated (operation,
    // window) row fails here and names both.
    EXPECT_TRUE(windows[std::string(e.operation)].insert(std::string(e.window)).second)
        << e.operation << " granted twice to " << e.window;
  }
  EXPECT_EQ(windows.size(), 100u);

  std::size_t both = 0;
  std::set<std::string> main_only;
  for (const auto& [op, labels] : windows) {
    // Each operation's label set must be exactly {main, about} or exactly {main}; any third label,
    // or "about" alone, fails the check below.
    if (labels == std::set<std::string>{"main", "about"}) {
      ++both;
    } else {
      EXPECT_EQ(labels, std::set<std::string>{"main"}) << op;
      main_only.insert(op);
    }
    // The family test below splits names at the first dot, so every operation must have one.
    EXPECT_NE(op.find('.'), std::string::npos) << op << " is not in the dotted form";
  }
  EXPECT_EQ(both, 94u);
  EXPECT_EQ(main_only, (std::set<std::string>{"deep_link.get_current", "updater.check", "updater.download",
                                              "updater.download_and_install", "updater.install",
                                              "window.start_dragging"}));
}

// Family sizes sum to 100 (8+4+5+22+2+8+1+12+4+29+1+4), the same as the distinct operation count
// above.
TEST(Permissions, FamiliesHaveTheirSizes) {
  std::map<std::string, std::set<std::string>> family;
  for (const auto& e : permission_entries()) {
    const std::string op(e.operation);
    // A name without a dot would make find return npos, and substr(0, npos) would then give the
    // whole name as its own family.
    family[op.substr(0, op.find('.'))].insert(op);
  }
  const std::map<std::string, std::size_t> expected = {
      {"app", 8},   {"event", 4},    {"image", 5},   {"menu", 22},   {"opener", 2},    {"path", 8},
      {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 29}, {"deep_link", 1}, {"updater", 4},
  };
  // ASSERT stops here on an unexpected family, so a wrong set of families is not also reported as
  // a wrong size for each family below.
  ASSERT_EQ(family.size(), expected.size());
  for (const auto& [name, count] : expected) EXPECT_EQ(family[name].size(), count) << name;
}

TEST(Permissions, MainAndAboutOnTheirOwnPages) {
  struct Case {
    const char* operation;
    const char* window;
    bool own_page;
    bool allowed;
  };
  // Cases cover three rules. A table grant alone is enough only on the launcher's own page, so
  // own_page=false denies even granted pairs. Main-only operations are refused from "about". Names
  // absent from the table, such as "window.close" or "settings_read", are refused from any window.
  const Case cases[] = {
      {"app.version", "main", true, true},
      {"app.version", "about", true, true},
      {"event.listen", "about", true, true},
      {"opener.open_url", "about", true, true},
      {"window.toggle_maximize", "about", true, true},
      // the updater and dragging belong to the main window
      {"updater.check", "main", true, true},
      {"updater.check", "about", true, false},
      {"updater.install", "about", true, false},
      {"window.start_dragging", "main", true, true},
      {"window.start_dragging", "about", true, false},
      {"deep_link.get_current", "about", true, false},
      // never granted to anyone
      {"window.close", "main", true, false},
      {"window.hide", "main", true, false},
      {"window.set_size", "main", true, false},
      {"autostart.enable", "main", true, false},
      {"settings_read", "main", true, false},
      // a granted window showing a page that is not the launcher's
      {"app.version", "main", false, false},
      {"event.listen", "about", false, false},
      {"updater.check", "main", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed(c.operation, c.window, c.own_page), c.allowed)
        << c.operation << " from " << c.window << (c.own_page ? " (own page)" : " (foreign page)");
  }
}

// The labels are near misses of "main" and "about": prefixes, suffixes, other case, padding, empty
// and "*". Every table operation is refused for each of them, which shows window labels are
// compared exactly and not as patterns.
TEST(Permissions, OtherWindowsGetNothing) {
  for (const char* label : {"app:notes", "app:", "app:main", "mainx", "about2", "Main", "ABOUT", " main", "main ",
                            "", "*", "ma", "abou"}) {
    for (const auto& e : permission_entries()) {
      EXPECT_FALSE(allowed(e.operation, label, true)) << e.operation << " from " << label;
    }
  }
}

TEST(Permissions, BuiltinNamesAreExact) {
  EXPECT_TRUE(is_builtin_operation("app.version"));
  EXPECT_TRUE(is_builtin_operation("window.start_dragging"));
  // Each name differs from a real one by case, a trailing space, a missing part or a star. Each
  // must fail both is_builtin_operation and allowed, so allowed also refuses an unknown name.
  for (const char* name : {"App.version", "app.version ", "app", "app.", "version", "settings_read", "", "updater.*"}) {
    EXPECT_FALSE(is_builtin_operation(name)) << name;
    EXPECT_FALSE(allowed(name, "main", true)) << name;
  }
}

TEST(OpenerScope, WebMailAndTelephoneOnly) {
  for (const char* url : {"https://verdle.example/x?y#z", "https://any.host.example/any/path", "http://127.0.0.1:1/",
                          "mailto:someone@example.org", "tel:+441234", "mailto:", "https://"}) {
    EXPECT_TRUE(opener_scope_allows(url)) << url;
  }
  // Refused are other schemes, uppercase or mixed-case schemes, a scheme missing its "//", and any
  // text before the scheme, such as a leading space or "x".
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "verdle://localhost/", "https:/x", "http:x",
                          "HTTPS://A.EXAMPLE/", "Mailto:x", "ftp://a", "data:text/html,x", "", " https://a",
                          "xhttps://a"}) {
    EXPECT_FALSE(opener_scope_allows(url)) << url;
  }
}

TEST(GlobMatch, StarsMatchAnyRunIncludingNone) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Stars match any run, including an empty one, and the whole text must be consumed. Trace of
  // "a*b*c" against "acb": after "a" and a "b", no "c" is left, so the match fails. "**" behaves
  // like "*".
  const Case cases[] = {
      {"main", "main", true},   {"main", "mainx", false}, {"main", "xmain", false}, {"", "", true},
      {"", "a", false},         {"*", "", true},          {"*", "anything", true},  {"a*", "a", true},
      {"a*c", "abbbc", true},   {"a*c", "abbbcd", false}, {"*c", "cccc", true},     {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "acb", false},  {"**", "x", true},        {"app:*", "app:", true},  {"app:*", "ap:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

}  // namespace
}  // namespace config
