/*
 * Covers how one line of the engine's model watch is read, and how a model change alters a
 * Snapshot. read_watch_line turns text into one of three outcomes: Ignored, a trouble message, or
 * a ModelsChange. The table checks each line against a printed form of that outcome. The
 * ApplyChange tests then fold single changes into a Snapshot. They check how models move between
 * the loaded and downloaded lists, which fields are replaced, and that the Npu is always taken
 * whole from the change.
 */
#include "device/models_watch.h"

#include <gtest/gtest.h>

namespace {

using device::Ignored;
using device::ModelsChange;
using device::WatchLine;

// Gives each outcome a single comparable text. A change is printed through models_change_json, so
// its null fields appear explicitly.
std::string described(const WatchLine& line) {
  if (std::holds_alternative<Ignored>(line)) return "ignored";
  if (auto* s = std::get_if<std::string>(&line)) return "trouble: " + *s;
  return "change: " + base::json::write_compact(device::models_change_json(std::get<ModelsChange>(line)));
}

struct LineCase {
  std::string line;
  std::string read;
};

class WatchLines : public testing::TestWithParam<LineCase> {};

TEST_P(WatchLines, ReadAsTheLauncherActsOnThem) { EXPECT_EQ(described(device::read_watch_line(GetParam().line)), GetParam().read); }

// This is the trouble text used when an "error" key is present but holds no string "message".
const std::string no_reason = "trouble: The verdle stopped watching your Zindle, and did not say why.";
// An Npu whose three counts are all absent, as printed when "npu" is missing or unreadable.
const std::string null_npu = R"("npu":{"total":null,"used":null,"available":null})";

// A change needs "command" exactly "models", a lowercase event and a string id, which may be
// empty. An "npu" array is read by position. Non-integer numbers count as absent. Error lines need
// no "command". An error message is passed on as given, even when empty. Text that is not one JSON
// value, or not UTF-8, is ignored.
INSTANTIATE_TEST_SUITE_P(
    Lines, WatchLines,
    testing::Values(
        LineCase{R"({"command":"models","event":"unloaded","id":"m1","units":4,"npu":{"total":8,"used":0,"available":8}})",
                 R"(change: {"event":"unloaded","id":"m1","kind":null,"units":4,"state":null,"npu":{"total":8,"used":0,"available":8}})"},
        LineCase{R"(  {"command":"models","event":"changed","id":"","kind":"chat","state":"busy","npu":[1,null]}  )",
                 R"(change: {"event":"changed","id":"","kind":"chat","units":null,"state":"busy","npu":{"total":1,"used":null,"available":null}})"},
        // Values of the wrong type count as absent here; the whole line still applies.
        LineCase{R"({"command":"models","event":"loaded","id":"m","units":1.5,"kind":7,"npu":null})",
                 R"(change: {"event":"loaded","id":"m","kind":null,"units":null,"state":null,)" + null_npu + "}"},
        LineCase{R"({"command":"models","event":"loaded","id":"m","units":"4","npu":{"total":1.0}})",
                 R"(change: {"event":"loaded","id":"m","kind":null,"units":null,"state":null,)" + null_npu + "}"},
        LineCase{R"({"error":{"message":"The Zindle went away."},"command":"models"})", "trouble: The Zindle went away."},
        LineCase{R"({"error":{"message":""}})", "trouble: "},
        LineCase{R"({"error":"x"})", no_reason},
        LineCase{R"({"error":null})", no_reason},
        LineCase{R"({"error":{}})", no_reason},
        LineCase{R"({"error":{"message":3}})", no_reason},
        LineCase{R"({"command":"models","event":"LOADED","id":"m1"})", "ignored"},
        LineCase{R"({"command":"model","event":"loaded","id":"m1"})", "ignored"},
        LineCase{R"({"command":"models","event":"loaded","id":null})", "ignored"},
        LineCase{R"({"command":"models","event":"loaded"})", "ignored"},
        LineCase{"[1, 2]", "ignored"},
        LineCase{"42", "ignored"},
        LineCase{"", "ignored"},
        LineCase{"   ", "ignored"},
        LineCase{R"({"error":1} trailing)", "ignored"},
        LineCase{"{\"error\":\"\xFF\"}", "ignored"}));

// Every model built here has kind "kind-" plus its id, capability "cap" and 2 units. Any later
// difference therefore comes from the change applied.
core::Model model(const std::string& id, std::optional<std::string> state = std::nullopt) {
  return core::Model{id, "kind-" + id, "cap", 2, std::move(state)};
}

std::vector<std::string> ids(const std::vector<core::Model>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id);
  return out;
}

// Only npu.total is set, to 8. Finding 8 with null used and available afterwards shows the Npu was
// replaced whole.
ModelsChange change(std::string event, std::string id) {
  ModelsChange c;
  c.event = std::move(event);
  c.id = std::move(id);
  c.npu.total = 8;
  return c;
}

// b leaves loaded and joins downloaded without its state. The list is re-sorted by id, from c, a,
// b to a, b, c.
TEST(ApplyChange, UnloadedMovesTheModelIntoTheSortedDownloadedList) {
  core::Snapshot s{{}, {model("x"), model("b", "ready")}, {model("c"), model("a")}};
  device::apply_change(s, change("unloaded", "b"));
  EXPECT_EQ(ids(s.loaded), (std::vector<std::string>{"x"}));
  EXPECT_EQ(ids(s.downloaded), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(s.downloaded[1], (core::Model{"b", "kind-b", "cap", 2, std::nullopt}));
  EXPECT_EQ(s.npu.total, 8);
}

// When the model is already on disk it is only dropped from loaded, and downloaded is neither
// re-sorted nor given a second b. An id that is nowhere changes neither list.
TEST(ApplyChange, UnloadedOfAModelAlreadyOnDiskOrNotLoaded) {
  core::Snapshot s{{1, 2, 3}, {model("b")}, {model("c"), model("b")}};
  device::apply_change(s, change("unloaded", "b"));
  EXPECT_TRUE(s.loaded.empty());
  EXPECT_EQ(ids(s.downloaded), (std::vector<std::string>{"c", "b"}));  // untouched, not sorted

  core::Snapshot t{{1, 2, 3}, {model("a")}, {model("c"), model("b")}};
  device::apply_change(t, change("unloaded", "z"));
  EXPECT_EQ(ids(t.loaded), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids(t.downloaded), (std::vector<std::string>{"c", "b"}));
  EXPECT_EQ(t.npu, (core::Npu{8, std::nullopt, std::nullopt}));  // the change's Npu, whole
}

// A "changed" event for a downloaded id removes every copy from downloaded, both "n" entries. It
// appends a loaded model built only from the change, so capability and state are null.
TEST(ApplyChange, LoadedOrChangedAppendsOrUpdatesInPlace) {
  core::Snapshot s{{}, {model("a")}, {model("n"), model("q"), model("n")}};
  auto c = change("changed", "n");
  c.kind = "chat";
  c.units = 5;
  device::apply_change(s, c);
  EXPECT_EQ(ids(s.downloaded), (std::vector<std::string>{"q"}));
  ASSERT_EQ(ids(s.loaded), (std::vector<std::string>{"a", "n"}));
  EXPECT_EQ(s.loaded[1], (core::Model{"n", "chat", std::nullopt, 5, std::nullopt}));

  auto l = change("loaded", "a");
  l.state = "warm";
  device::apply_change(s, l);  // only what the line gives replaces; capability stays
  EXPECT_EQ(s.loaded[0], (core::Model{"a", "kind-a", "cap", 2, "warm"}));
}

}  // namespace
