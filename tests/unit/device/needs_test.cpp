/*
 * Covers how build_needs_report turns a model Snapshot, or none, and a list of AppNeeds into one
 * JSON report. The report holds the models, an entry for each app id and the shortBy map. For each
 * app, needed kinds that are not loaded are matched to downloaded models. The match follows an
 * order and a count of free NPU units shared by all of that app's needs. From it come the state,
 * the canStart flags and a sentence. Further tests cover the short_by and join_words helpers and
 * read_app_needs, which checks and reads the app list from JSON.
 */
#include "device/needs.h"

#include <limits>

#include <gtest/gtest.h>

namespace device {
namespace {

using base::json::Value;
using core::Model;
using core::Snapshot;
using I = std::optional<std::int64_t>;
using T = std::optional<std::string>;

// The arguments come in a different order from Model's fields: units come before capability here,
// and state is always null.
Model model(std::string id, T kind, I units, T capability = std::nullopt) {
  return Model{std::move(id), std::move(kind), std::move(capability), units, std::nullopt};
}

// Only the free-unit count of the Npu is set. Total and used stay unknown.
Snapshot snapshot(I available, std::vector<Model> loaded, std::vector<Model> downloaded) {
  return Snapshot{{std::nullopt, std::nullopt, available}, std::move(loaded), std::move(downloaded)};
}

std::string compact(const Value& v) { return base::json::write_compact(v); }

// The result is one app's entry under "needs", looked up by app id.
const Value& entry(const Value& report, const std::string& id) { return report.at("needs").at(id); }

// There are 6 free units. Chat takes a, 4 units for llm, leaving 2, so b at 4 cannot be fitted for
// vision. Cam starts again from 6 and gets b. canLoadAndStart is true only when every missing kind
// has a wouldLoad.
TEST(NeedsReport, LaterKindsGetWhatEarlierOnesLeaveAndEachAppStartsAfresh) {
  Snapshot s{{10, 4, 6}, {}, {model("a", "llm", 4), model("b", "vision", 4)}};
  const Value report = build_needs_report(s, {{"chat", "Chat", {"llm", "vision"}, {}}, {"cam", "Cam", {"vision"}, {}}});
  EXPECT_EQ(compact(report),
            R"({"models":{"downloaded":[{"capability":null,"id":"a","kind":"llm","state":null,"units":4},)"
            R"({"capability":null,"id":"b","kind":"vision","state":null,"units":4}],"loaded":[],)"
            R"("npu":{"available":6,"total":10,"used":4}},)"
            R"("needs":{)"
            R"("cam":{"canLoadAndStart":true,"canStart":false,"needs":[{"kind":"vision","loaded":false}],"prefers":[],)"
            R"("sentence":"Cam needs a vision model, and your Zindle has not got one loaded.",)"
            R"("state":{"loadable":true,"missing":[{"kind":"vision","onDisk":1,"units":4,"wouldLoad":"b"}],)"
            R"("state":"unmet"}},)"
            R"("chat":{"canLoadAndStart":false,"canStart":false,)"
            R"("needs":[{"kind":"llm","loaded":false},{"kind":"vision","loaded":false}],"prefers":[],)"
            R"("sentence":"Chat needs llm and vision models, and your Zindle has not got them loaded. )"
            R"(Nothing it has for vision fits in the NPU units that are free; unload something first.",)"
            R"("state":{"loadable":false,"missing":[{"kind":"llm","onDisk":1,"units":4,"wouldLoad":"a"},)"
            R"({"kind":"vision","onDisk":1,"units":null,"wouldLoad":null}],"state":"unmet"}}},)"
            R"("shortBy":{}})");
}

// Candidates are ordered by fewest units, then by byte order of id, so "q10" comes before "q2",
// then by list position. Unknown units sort as 0 and take nothing from the budget. onDisk counts
// every model of the kind, including one too large.
TEST(NeedsReport, ChoosesFewestUnitsThenSmallerIdThenEarlier) {
  struct Case {
    const char* what;
    I available;
    std::vector<Model> downloaded;
    std::vector<std::string> needs;
    const char* missing;
  };
  // With the 64-bit extremes, the budget is exact: max minus min gives 2^64-1. Taking max leaves
  // 2^63, and taking max2 leaves 1, so the second "i" fits nothing. In "a negative count", 2 minus
  // -3 gives 5, which is just enough for five.
  const Case cases[] = {
      {"fewest units", 5, {model("three", "k", 3), model("two", "k", 2)}, {"k"},
       R"([{"kind":"k","onDisk":2,"units":2,"wouldLoad":"two"}])"},
      {"byte order of ids", 5, {model("q2", "k", 2), model("q10", "k", 2)}, {"k"},
       R"([{"kind":"k","onDisk":2,"units":2,"wouldLoad":"q10"}])"},
      {"a proper prefix first", 5, {model("q10", "k", 2), model("q1", "k", 2)}, {"k"},
       R"([{"kind":"k","onDisk":2,"units":2,"wouldLoad":"q1"}])"},
      {"same id, unknown units tie with 0: the earlier wins", 5, {model("m", "k", {}), model("m", "k", 0)}, {"k"},
       R"([{"kind":"k","onDisk":2,"units":null,"wouldLoad":"m"}])"},
      {"same id, the other way round", 5, {model("m", "k", 0), model("m", "k", {})}, {"k"},
       R"([{"kind":"k","onDisk":2,"units":0,"wouldLoad":"m"}])"},
      {"unknown units come first and take nothing", 6,
       {model("v", "k", 1), model("u", "k", {}), model("w", "j", 6)}, {"k", "j"},
       R"([{"kind":"k","onDisk":2,"units":null,"wouldLoad":"u"},{"kind":"j","onDisk":1,"units":6,"wouldLoad":"w"}])"},
      {"too large counts on disk only", 6, {model("big", "k", 7)}, {"k"},
       R"([{"kind":"k","onDisk":1,"units":null,"wouldLoad":null}])"},
      {"free units unknown: everything fits, nothing is taken", {}, {model("big", "k", 100), model("huge", "j", 200)},
       {"k", "j"},
       R"([{"kind":"k","onDisk":1,"units":100,"wouldLoad":"big"},{"kind":"j","onDisk":1,"units":200,"wouldLoad":"huge"}])"},
      {"a kind twice is fitted twice", 5, {model("a", "k", 3)}, {"k", "k"},
       R"([{"kind":"k","onDisk":1,"units":3,"wouldLoad":"a"},{"kind":"k","onDisk":1,"units":null,"wouldLoad":null}])"},
      {"one model for two kinds pays twice", 8, {model("x", "k", 4)}, {"k", "x", "x"},
       R"([{"kind":"k","onDisk":1,"units":4,"wouldLoad":"x"},{"kind":"x","onDisk":1,"units":4,"wouldLoad":"x"},)"
       R"({"kind":"x","onDisk":1,"units":null,"wouldLoad":null}])"},
      {"a negative count frees units", 2, {model("neg", "k", -3), model("five", "j", 5)}, {"k", "j"},
       R"([{"kind":"k","onDisk":1,"units":-3,"wouldLoad":"neg"},{"kind":"j","onDisk":1,"units":5,"wouldLoad":"five"}])"},
      {"an exact budget beyond 64 bits", std::numeric_limits<std::int64_t>::max(),
       {model("neg", "k", std::numeric_limits<std::int64_t>::min()), model("max", "j", std::numeric_limits<std::int64_t>::max()),
        model("max2", "i", std::numeric_limits<std::int64_t>::max())},
       {"k", "j", "i", "i"},
       R"([{"kind":"k","onDisk":1,"units":-9223372036854775808,"wouldLoad":"neg"},)"
       R"({"kind":"j","onDisk":1,"units":9223372036854775807,"wouldLoad":"max"},)"
       R"({"kind":"i","onDisk":1,"units":9223372036854775807,"wouldLoad":"max2"},)"
       R"({"kind":"i","onDisk":1,"units":null,"wouldLoad":null}])"},
      {"matched by id, never by capability", 5,
       {model("llm", "other", 1), model("c", "other", 1, "llm"), model("d", {}, 1, "vision")}, {"llm", "vision"},
       R"([{"kind":"llm","onDisk":1,"units":1,"wouldLoad":"llm"},{"kind":"vision","onDisk":0,"units":null,"wouldLoad":null}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is one app with no loaded models, so every need is missing and goes through the
    // choice.
    const Value report = build_needs_report(snapshot(c.available, {}, c.downloaded), {{"app", "App", c.needs, {}}});
    EXPECT_EQ(compact(entry(report, "app").at("state").at("missing")), c.missing);
  }
}

// A loaded model meets a need by its id or its kind, never by its capability. Prefers are reported
// with their loaded flag but do not change the state. A met app can start, and has nothing to
// load.
TEST(NeedsReport, LoadedMatchesIdOrKindButNotCapability) {
  const Snapshot s = snapshot(4, {model("m1", "llm", 2, "vision")}, {});
  const Value report = build_needs_report(s, {{"by-kind", "A", {"llm"}, {"vision", "m1"}},
                                              {"by-id", "B", {"m1", "llm"}, {}},
                                              {"by-capability", "C", {"vision"}, {}}});
  EXPECT_EQ(compact(entry(report, "by-kind")),
            R"({"canLoadAndStart":false,"canStart":true,"needs":[{"kind":"llm","loaded":true}],)"
            R"("prefers":[{"kind":"vision","loaded":false},{"kind":"m1","loaded":true}],"sentence":"",)"
            R"("state":{"state":"met"}})");
  EXPECT_EQ(entry(report, "by-id").at("state"), Value({{"state", "met"}}));
  EXPECT_EQ(entry(report, "by-capability").at("state").at("state"), "unmet");
  EXPECT_FALSE(entry(report, "by-capability").at("canStart"));
}

// An app with no needs counts as noneDeclared and can start, whether or not a Snapshot is given.
// Its prefers are ignored.
TEST(NeedsReport, NoNeedsDeclaredIsFineWithOrWithoutSnapshot) {
  const std::vector<AppNeeds> apps{{"free", "Free", {}, {"llm"}}};
  const Snapshot s = snapshot(0, {}, {});
  for (const auto& given : {std::optional<Snapshot>(s), std::optional<Snapshot>()}) {
    SCOPED_TRACE(given ? "with a snapshot" : "without one");
    const Value e = entry(build_needs_report(given, apps), "free");
    EXPECT_EQ(e.at("state"), Value({{"state", "noneDeclared"}}));
    EXPECT_TRUE(e.at("canStart"));
    EXPECT_FALSE(e.at("canLoadAndStart"));
    EXPECT_EQ(e.at("sentence"), "");
  }
}

// Without a Snapshot, every loaded flag is null and the state lists the needs as given. The app
// may still start. "models" is the fallback, whose keys come out sorted when written.
TEST(NeedsReport, WithoutSnapshotNothingIsKnown) {
  const std::vector<AppNeeds> apps{{"chat", "Chat", {"llm", "llm"}, {"vision"}}, {"free", "", {}, {"x"}}};
  const Value fallback = Value::parse(R"({"command":"models","weird":[1,{"z":0,"a":null}]})");
  EXPECT_EQ(compact(build_needs_report(std::nullopt, apps, fallback)),
            R"({"models":{"command":"models","weird":[1,{"a":null,"z":0}]},)"
            R"("needs":{)"
            R"("chat":{"canLoadAndStart":false,"canStart":true,)"
            R"("needs":[{"kind":"llm","loaded":null},{"kind":"llm","loaded":null}],)"
            R"("prefers":[{"kind":"vision","loaded":null}],)"
            R"("sentence":"Chat needs your Zindle, and the verdle could not ask it what is loaded.",)"
            R"("state":{"needs":["llm","llm"],"state":"unknown"}},)"
            R"("free":{"canLoadAndStart":false,"canStart":true,"needs":[],"prefers":[{"kind":"x","loaded":null}],)"
            R"("sentence":"","state":{"state":"noneDeclared"}}},)"
            R"("shortBy":{}})");

  // With neither a Snapshot nor a fallback, "models" is null, and an empty app list gives empty
  // maps.
  const Value bare = build_needs_report(std::nullopt, {});
  EXPECT_EQ(compact(bare), R"({"models":null,"needs":{},"shortBy":{}})");

  // A fallback is only for the case without a Snapshot.
  const Value with_snapshot = build_needs_report(snapshot({}, {}, {}), {}, fallback);
  EXPECT_EQ(compact(with_snapshot.at("models")),
            R"({"downloaded":[],"loaded":[],"npu":{"available":null,"total":null,"used":null}})");
}

// Kinds that are already loaded are left out of the list, but repeats are kept. Kinds found
// nowhere and kinds too large each add a sentence, listed in the order they were asked for.
TEST(NeedsReport, Sentences) {
  struct Case {
    const char* name;
    std::vector<std::string> needs;
    const char* sentence;
  };
  // fits: loadable now; big: on disk but too large; the rest are nowhere.
  const Snapshot s = snapshot(3, {model("here", "loaded", 1)}, {model("f", "fits", 1), model("b", "big", 9),
                                                                 model("b2", "big2", 9)});
  // An empty app name is not replaced, so the sentence starts with a space.
  const Case cases[] = {
      {"A", {"loaded"}, ""},
      {"A", {"fits"}, "A needs a fits model, and your Zindle has not got one loaded."},
      {"A", {"fits", "loaded", "fits", "fits"},
       "A needs fits, fits and fits models, and your Zindle has not got them loaded."},
      {"A", {"gone"},
       "A needs a gone model, and your Zindle has not got one loaded. "
       "There is no gone model on it to load; download one in ZindleOS first."},
      {"A", {"big", "gone", "fits", "big2", "lost"},
       "A needs big, gone, fits, big2 and lost models, and your Zindle has not got them loaded. "
       "There is no gone and lost model on it to load; download one in ZindleOS first. "
       "Nothing it has for big and big2 fits in the NPU units that are free; unload something first."},
      {"", {"big"},
       " needs a big model, and your Zindle has not got one loaded. "
       "Nothing it has for big fits in the NPU units that are free; unload something first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(entry(build_needs_report(s, {{"app", c.name, c.needs, {}}}), "app").at("sentence"), c.sentence);
  }
  EXPECT_EQ(entry(build_needs_report(std::nullopt, {{"app", "", {"x"}, {}}}), "app").at("sentence"),
            " needs your Zindle, and the verdle could not ask it what is loaded.");
}

TEST(NeedsReport, LaterAppWithTheSameIdReplacesTheEarlier) {
  // Entries are keyed by app id, so the later "dup" replaces the earlier, and its empty needs make
  // it noneDeclared.
  const Value report = build_needs_report(snapshot(1, {}, {}), {{"dup", "First", {"llm"}, {}}, {"dup", "Second", {}, {}}});
  ASSERT_EQ(report.at("needs").size(), 1u);
  EXPECT_EQ(entry(report, "dup").at("state"), Value({{"state", "noneDeclared"}}));
}

// Each downloaded model with known units above the free count is short by the difference. Loaded
// models are never counted. Equal units are not short. A later short duplicate overwrites an
// earlier one, but a later duplicate that fits leaves the earlier entry in place: e keeps 4.
TEST(ShortBy, AgainstFreeUnitsLaterDuplicateWins) {
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    I available;
    std::vector<Model> downloaded;
    const char* expected;
  };
  // With -2 free, neg is short by 5, zero by 2, and low fits exactly. min free against max units
  // gives 2^64-1, written without wrapping. Unknown free units give an empty map.
  const Case cases[] = {
      {5, {model("b", "k", 7), model("a", "k", 6), model("same", "k", 5), model("unknown", "k", {})},
       R"({"a":1,"b":2})"},
      {5, {model("d", "k", 9), model("d", "k", 7), model("e", "k", 9), model("e", "k", 1)}, R"({"d":2,"e":4})"},
      {-2, {model("neg", "k", 3), model("zero", "k", 0), model("low", "k", -2)}, R"({"neg":5,"zero":2})"},
      {min, {model("wide", "k", max)}, R"({"wide":18446744073709551615})"},
      {{}, {model("big", "k", 100)}, "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(compact(short_by(snapshot(c.available, {model("loaded", "k", 50)}, c.downloaded))), c.expected);
  }
}

TEST(JoinWords, Forms) {
  using W = std::vector<std::string>;
  // Words are joined with commas, and the last two with "and". Empty words are kept, so an empty
  // word leaves ", ,".
  EXPECT_EQ(join_words(W{}), "");
  EXPECT_EQ(join_words(W{"a"}), "a");
  EXPECT_EQ(join_words(W{"a", "b"}), "a and b");
  EXPECT_EQ(join_words(W{"a", "b", "c"}), "a, b and c");
  EXPECT_EQ(join_words(W{"a", "", "c", "d"}), "a, , c and d");
}

// An object gives its fields by name. Extra keys are ignored, and a repeated key keeps its last
// value, so a null "needs" replaced later is accepted. An array gives id, name, needs and prefers
// by position, and the last two may be left out. Strings are kept exactly as sent.
TEST(ReadAppNeeds, ObjectsAndArraysKeptAsSent) {
  const auto parsed = base::json::parse(
      R"([{"id":" Chat ","name":"","needs":["llm","llm"," LLM"],"extra":{"x":1},"prefers":[]},)"
      R"(["cam","Cam"],["a","A",["v"]],["b","B",[],["p"]],)"
      R"({"id":"first","id":"again","name":"N","needs":null,"needs":["k"]}])");
  ASSERT_TRUE(parsed.has_value());
  const auto apps = read_app_needs(parsed->value);
  ASSERT_TRUE(apps.has_value()) << apps.error();
  const std::vector<AppNeeds> expected{{" Chat ", "", {"llm", "llm", " LLM"}, {}},
                                       {"cam", "Cam", {}, {}},
                                       {"a", "A", {"v"}, {}},
                                       {"b", "B", {}, {"p"}},
                                       {"again", "N", {"k"}, {}}};
  EXPECT_EQ(*apps, expected);
  EXPECT_EQ(read_app_needs(Value::array()), std::vector<AppNeeds>{});
}

// One bad element refuses the whole list, and only the first problem is reported, with its element
// index. "needs" and "prefers" may be absent but not null. A wrong item inside one of them is
// named by its position.
TEST(ReadAppNeeds, RefusesTheWholeList) {
  const std::string shape = "an AppNeeds record (an object, or an array of 2 to 4 values)";
  struct Case {
    const char* json;
    std::string reason;
  };
  const Case cases[] = {
      {R"("apps")", "expected an array of AppNeeds records, found a string"},
      {"null", "expected an array of AppNeeds records, found null"},
      {R"({"id":"a","name":"A"})", "expected an array of AppNeeds records, found an object"},
      {R"([{"id":"a","name":"A"},"b"])", "element 1 must be " + shape + ", found a string"},
      {"[null]", "element 0 must be " + shape + ", found null"},
      {"[[]]", "element 0 must be " + shape + ", found an array of 0 values"},
      {R"([["a"]])", "element 0 must be " + shape + ", found an array of 1 value"},
      {R"([["a","A",[],[],[]]])", "element 0 must be " + shape + ", found an array of 5 values"},
      {"[{}]", "element 0 is missing `id`"},
      {R"([{"name":"A"}])", "element 0 is missing `id`"},
      {R"([{"id":"a"},{"id":"b"}])", "element 0 is missing `name`"},
      {R"([{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c"}])", "element 2 is missing `name`"},
      {R"([{"id":1,"name":"A"}])", "`id` of element 0 must be a string, found an integer"},
      {R"([{"id":null,"name":"A"}])", "`id` of element 0 must be a string, found null"},
      {R"([[1,"A"]])", "`id` of element 0 must be a string, found an integer"},
      {R"([["a",false]])", "`name` of element 0 must be a string, found a boolean"},
      {R"([{"id":"a","name":"A","needs":null}])", "`needs` of element 0 must be an array of strings, found null"},
      {R"([{"id":"a","name":"A","needs":"llm"}])", "`needs` of element 0 must be an array of strings, found a string"},
      {R"([{"id":"a","name":"A","needs":["llm",null]}])",
       "`needs` of element 0 must be an array of strings; item 1 is null"},
      {R"([["a","A",null]])", "`needs` of element 0 must be an array of strings, found null"},
      {R"([["a","A",[],[2]]])", "`prefers` of element 0 must be an array of strings; item 0 is an integer"},
      {R"([{"id":"a","name":"A","prefers":{}}])", "`prefers` of element 0 must be an array of strings, found an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Value::parse is used directly, so each case's text must itself be valid JSON; only its shape
    // is wrong.
    const auto apps = read_app_needs(Value::parse(c.json));
    ASSERT_FALSE(apps.has_value());
    EXPECT_EQ(apps.error(), c.reason);
  }
}

}  // namespace
}  // namespace device
