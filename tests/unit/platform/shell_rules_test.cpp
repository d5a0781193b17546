// The GTK shell's rules that need no display: the bridge's wire texts, window addresses,
// where a window's page may go, the opener's schemes and the autostart entry.
#include <gtest/gtest.h>

#include "platform/linux/addresses.h"
#include "platform/linux/bridge_message.h"
#include "platform/linux/desktop_entry.h"
#include "shell/window_label.h"

namespace platform::linux_gtk {
namespace {

using shell::Json;
using shell::OrderedJson;

// The id is kept as JSON of whatever type was sent, the command as a string and the arguments as
// parsed.
TEST(CallMessage, ReadsCommandArgsAndId) {
  auto m = read_call_message(R"({"id":7,"cmd":"settings_write","args":{"next":{"autostart":true}}})");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->id, Json(7));
  EXPECT_EQ(m->command, "settings_write");
  EXPECT_EQ(m->args, Json::parse(R"({"next":{"autostart":true}})"));
}

TEST(CallMessage, MissingArgsBecomeAnEmptyObjectButOtherArgsPassAsSent) {
  // An absent "args" member is read as an empty object; a present one, here a number, is kept as
  // sent.
  auto absent = read_call_message(R"({"id":1,"cmd":"settings_read"})");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->args, Json::object());

  // Judging the arguments is the dispatcher's part.
  auto number = read_call_message(R"({"id":1,"cmd":"x","args":5})");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->args, Json(5));
}

TEST(CallMessage, RefusalsKeepTheIdWhenThereIsOne) {
  struct Case {
    const char* text;
    Json id;
  };
  // Text that is not a single JSON object, trailing text included, gives a null id; an object with
  // an id but a missing or non-string cmd keeps that id, so the refusal can still be matched to
  // its call.
  const Case cases[] = {
      {"not json", nullptr},
      {"[1,2]", nullptr},
      {R"("cmd")", nullptr},
      {R"({"id":3,"cmd":"a"} trailing)", nullptr},
      {R"({"id":4})", Json(4)},
      {R"({"id":5,"cmd":12})", Json(5)},
      {R"({"id":"x","cmd":null})", Json("x")},
  };
  for (const auto& c : cases) {
    auto m = read_call_message(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().id, c.id) << c.text;
    EXPECT_FALSE(m.error().message.empty()) << c.text;
    // Every refusal here is a non-empty sentence ending in a full stop.
    EXPECT_EQ(m.error().message.back(), '.') << c.text;
  }
}

TEST(Envelope, KeepsTheAnswersMemberOrderAndTheId) {
  // OrderedJson keeps insertion order, so zeta is written before alpha; the envelope puts id, ok
  // and then value or error, in that order.
  OrderedJson answer = OrderedJson::object();
  answer["zeta"] = 1;
  answer["alpha"] = OrderedJson::array({true, nullptr});
  EXPECT_EQ(answer_text(Json(12), answer), R"({"id":12,"ok":true,"value":{"zeta":1,"alpha":[true,null]}})");
  // The quote inside the id is escaped; the error may be a plain string or, as below with a null
  // id, an object.
  EXPECT_EQ(error_text(Json("a\"b"), OrderedJson("Command x not found")),
            R"({"id":"a\"b","ok":false,"error":"Command x not found"})");
  EXPECT_EQ(error_text(nullptr, OrderedJson::object({{"kind", "busy"}})),
            R"({"id":null,"ok":false,"error":{"kind":"busy"}})");
}

TEST(Envelope, RoundTripsThroughTheReader) {
  // A line feed, a non-ASCII letter and U+2028 must come back intact after writing and reading.
  OrderedJson value = {{"text", "line\nbreak \u00e9 \u2028"}, {"n", 1000.0}};
  auto back = base::json::parse(answer_text(Json(1), value));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->value["value"]["text"], "line\nbreak \u00e9 \u2028");
}

TEST(Addresses, PagePathsGoUnderThePageOrigin) {
  // Bare paths gain the origin with no doubled slash and the empty path gives the origin's root;
  // addresses that start with a scheme pass unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "verdle://localhost/index.html"},
      {"/about.html", "verdle://localhost/about.html"},
      {"", "verdle://localhost/"},
      {"brand/a:b.png", "verdle://localhost/brand/a:b.png"},  // a colon after a slash is no scheme
      {"1x:y", "verdle://localhost/1x:y"},                    // a scheme starts with a letter
      {"http://127.0.0.1:8123/", "http://127.0.0.1:8123/"},
      {"about:blank", "about:blank"},
      {"verdle://localhost/about.html", "verdle://localhost/about.html"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(page_address(in), out) << in;
}

TEST(Addresses, OwnPagesAreExactlyThoseUnderTheOrigin) {
  // The address must begin with the origin and its slash: a missing slash, a longer host, a port
  // or another scheme all fail.
  EXPECT_TRUE(is_own_page("verdle://localhost/"));
  EXPECT_TRUE(is_own_page("verdle://localhost/index.html?x#y"));
  EXPECT_FALSE(is_own_page("verdle://localhost"));
  EXPECT_FALSE(is_own_page("verdle://localhost.example/index.html"));
  EXPECT_FALSE(is_own_page("verdle://localhost:8080/"));
  EXPECT_FALSE(is_own_page("verdle://localhostx/"));
  EXPECT_FALSE(is_own_page("http://localhost/"));
  EXPECT_FALSE(is_own_page(""));
}

TEST(Addresses, OpenerTakesWebMailAndTelephoneOnly) {
  // Scheme names match in any case; http and https need "//" after the colon, and nothing may come
  // before the scheme, not even a space.
  for (const char* url : {"https://verdle.example/x", "http://a", "mailto:someone@example.org", "tel:+441234",
                          "HTTPS://A.EXAMPLE/", "Mailto:x"}) {
    EXPECT_TRUE(opener_accepts(url)) << url;
  }
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "verdle://localhost/", "https:/x", "http:x",
                          "ftp://a", "data:text/html,x", "", " https://a"}) {
    EXPECT_FALSE(opener_accepts(url)) << url;
  }
}

TEST(Navigation, LauncherWindowsStayOnTheirPagesAndOpenNothing) {
  using enum PolicyStep;
  using enum NavigationVerdict;
  struct Case {
    const char* label;
    PolicyStep step;
    const char* url;
    NavigationVerdict verdict;
  };
  // Both launcher windows load only their origin's pages, at navigation and at the main frame's
  // response, and refuse every new window, their own pages included; a verdle address with no
  // slash or a longer host counts as outside.
  const Case cases[] = {
      {"main", navigation, "verdle://localhost/index.html", load},
      {"main", navigation, "verdle://localhost/index.html#catalog", load},
      {"main", main_frame_response, "verdle://localhost/index.html", load},
      {"about", navigation, "verdle://localhost/about.html", load},
      {"main", navigation, "http://127.0.0.1:8123/", refuse},
      {"main", navigation, "https://verdle.example/", refuse},
      {"main", navigation, "verdle://localhost.example/index.html", refuse},
      {"main", navigation, "verdle://localhost", refuse},
      {"main", navigation, "data:text/html,<p>x", refuse},
      {"main", navigation, "about:blank", refuse},
      {"main", navigation, "mailto:someone@example.org", refuse},
      {"main", navigation, "file:///etc/passwd", refuse},
      {"about", navigation, "https://morvane.example", refuse},
      {"main", main_frame_response, "http://127.0.0.1:8123/", refuse},
      {"main", frame_response, "http://127.0.0.1:8123/", refuse},
      {"main", new_window, "verdle://localhost/index.html", refuse},
      {"main", new_window, "https://verdle.example/", refuse},
      {"about", new_window, "https://morvane.example", refuse},
      // Other windows keep their hooks, asked where the main frame is known.
      {"app:notes", navigation, "http://127.0.0.1:5173/next", load},
      {"app:notes", navigation, "verdle://localhost/index.html", load},
      {"app:notes", navigation, "mailto:someone@example.org", ask_hook},
      {"app:notes", main_frame_response, "https://elsewhere.example/", ask_hook},
      {"app:notes", main_frame_response, "verdle://localhost/index.html", ask_hook},
      {"app:notes", frame_response, "https://elsewhere.example/", load},
      {"app:notes", new_window, "https://elsewhere.example/", ask_hook},
      {"mainx", navigation, "mailto:x", ask_hook},
      {"About", new_window, "https://elsewhere.example/", ask_hook},
  };
  for (const auto& c : cases) {
    // An app window here loads web and own pages at navigation and a subframe response, while
    // mailto, main-frame responses and new windows go to its hook; labels match exactly, so mainx
    // and About are handled like app windows.
    EXPECT_EQ(judge_navigation(c.label, c.step, c.url), c.verdict)
        << c.label << " " << static_cast<int>(c.step) << " " << c.url;
  }
}

TEST(WindowLabel, LettersDigitsAndFourMarksOnly) {
  using namespace std::string_literals;
  // "app:" with nothing after it and a lone "-" pass: only the characters are judged, not the
  // label's shape.
  for (const char* label : {"main", "about", "app:", "app:hello-notes", "app:Notes_2/x:y-z", "-", "Z9"}) {
    EXPECT_EQ(shell::window_label_refusal(label), std::nullopt) << label;
  }
  struct Case {
    std::string label;
    std::string shown;
  };
  for (const Case& c : {Case{"app:a b", "app:a b"}, Case{"app:a.b", "app:a.b"},
                        Case{"app:\u00fcn\u00ef", "app:\u00fcn\u00ef"}, Case{"app:a\\b", "app:a\\b"},
                        Case{"app:\"x\"", "app:\"x\""}, Case{"app:a\0b"s, "app:a\\u0000b"},
                        Case{"app:\x1b[2J", "app:\\u001b[2J"}, Case{"app:a\x7f", "app:a\\u007f"}}) {
    EXPECT_EQ(shell::window_label_refusal(c.label),
              "the label " + c.shown +
                  " holds a character a window label cannot have (only letters, digits, \"-\", \"/\", \":\" and \"_\")")
        << c.shown;
  }
}

TEST(DesktopEntry, ExecQuotesAndEscapesThePath) {
  // Two escapings stack: inside the quotes $, ` and " take a backslash, then every backslash is
  // doubled for the entry's string value, so one $ becomes \\$ and one backslash becomes four; %
  // is doubled and a line feed is written as \n.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/verdle/zindleapp-verdle-launcher", R"("/opt/verdle/zindleapp-verdle-launcher")"},
      {"/home/a b/launcher", R"("/home/a b/launcher")"},
      {"/x/$HOME`id`/l", R"("/x/\\$HOME\\`id\\`/l")"},
      {"/x/say \"hi\"/l", R"("/x/say \\"hi\\"/l")"},
      {"/x/back\\slash", R"("/x/back\\\\slash")"},
      {"/x/100%/l", R"("/x/100%%/l")"},
      {"/x/new\nline", R"("/x/new\nline")"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(exec_value(in), out) << in;
}

TEST(DesktopEntry, EntryStartsTheProgramAtLogin) {
  // The text starts with its group header; each checked key is wrapped in line feeds so it must
  // stand as a whole line.
  const std::string text = autostart_entry("/opt/v/zindleapp-verdle-launcher");
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  for (const char* line : {"\nType=Application\n", "\nName=Zindle App Verdle\n",
                           "\nExec=\"/opt/v/zindleapp-verdle-launcher\"\n", "\nX-GNOME-Autostart-enabled=true\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // The file lives in the given config folder's autostart directory and is named after the
  // launcher's identifier.
  EXPECT_EQ(autostart_file("/home/u/.config"), "/home/u/.config/autostart/verdle.zindleapp.launcher.desktop");
}

}  // namespace
}  // namespace platform::linux_gtk
