/*
 * Turns the page's `apps` argument and an optional device Snapshot into the needs report.
 * read_app_needs reads each element into an AppNeeds and refuses the whole list at the first bad
 * one. build_needs_report then builds one entry per app: needed kinds not already loaded go
 * through fit_missing, which picks a downloaded model for each from a running budget of free NPU
 * units. The entry's state, its start flags and the user's sentence all follow from those picks;
 * short_by separately lists downloaded models larger than the free units.
 */
#include "device/needs.h"

#include <cstdint>

namespace device {

namespace {

using base::json::Value;
using core::Model;
using core::Snapshot;

template <class T>
using Read = std::expected<T, std::string>;

// The running budget is kept exact: engine values span the whole signed 64-bit range, and
// subtracting a negative unit count from a large budget would not fit in 64 bits.
__extension__ typedef __int128 Wide;

constexpr const char* record_shape = "an AppNeeds record (an object, or an array of 2 to 4 values)";

std::string element(std::size_t i) { return "element " + std::to_string(i); }

std::string values(std::size_t n) { return std::to_string(n) + (n == 1 ? " value" : " values"); }

// The error names the key and the element index, so the page can find the bad field.
Read<std::string> read_text(const Value& v, std::string_view key, std::size_t i) {
  if (!v.is_string()) {
    return std::unexpected("`" + std::string(key) + "` of " + element(i) + " must be a string, found " +
                           base::json::describe(v));
  }
  return v.get<std::string>();
}

// Stops at the first item that is not a string and names its index; an empty array is accepted and
// gives no kinds.
Read<std::vector<std::string>> read_kinds(const Value& v, std::string_view key, std::size_t i) {
  const std::string must = "`" + std::string(key) + "` of " + element(i) + " must be an array of strings";
  if (!v.is_array()) return std::unexpected(must + ", found " + base::json::describe(v));
  std::vector<std::string> kinds;
  kinds.reserve(v.size());
  for (std::size_t j = 0; j < v.size(); ++j) {
    if (!v[j].is_string()) {
      return std::unexpected(must + "; item " + std::to_string(j) + " is " + base::json::describe(v[j]));
    }
    kinds.push_back(v[j].get<std::string>());
  }
  return kinds;
}

// Both shapes fill the same four slots so the reading below is shared. An object's extra keys are
// ignored; an array fills slots by position, so ["x", "X"] has an id and a name but no needs or
// prefers.
Read<AppNeeds> read_one(const Value& v, std::size_t i) {
  constexpr const char* keys[] = {"id", "name", "needs", "prefers"};
  // Null when the field is missing; `present` tells the two apart.
  const Value* fields[4] = {nullptr, nullptr, nullptr, nullptr};
  if (v.is_object()) {
    for (std::size_t k = 0; k < 4; ++k) {
      auto it = v.find(keys[k]);
      if (it != v.end()) fields[k] = &*it;
    }
  } else if (v.is_array() && v.size() >= 2 && v.size() <= 4) {
    for (std::size_t k = 0; k < v.size(); ++k) fields[k] = &v[k];
  } else {
    std::string found = v.is_array() ? "an array of " + values(v.size()) : base::json::describe(v);
    return std::unexpected(element(i) + " must be " + record_shape + ", found " + found);
  }

  // Only id and name are required; a 2-to-4 array always has both, so this refusal can only happen
  // for an object.
  for (std::size_t k = 0; k < 2; ++k) {
    if (!fields[k]) return std::unexpected(element(i) + " is missing `" + keys[k] + "`");
  }
  AppNeeds app;
  auto id = read_text(*fields[0], keys[0], i);
  if (!id) return std::unexpected(id.error());
  auto name = read_text(*fields[1], keys[1], i);
  if (!name) return std::unexpected(name.error());
  app.id = std::move(*id);
  app.name = std::move(*name);
  std::vector<std::string>* lists[] = {&app.needs, &app.prefers};
  // `needs` and `prefers` stay empty when absent; slot k goes to lists[k - 2].
  for (std::size_t k = 2; k < 4; ++k) {
    if (!fields[k]) continue;
    auto kinds = read_kinds(*fields[k], keys[k], i);
    if (!kinds) return std::unexpected(kinds.error());
    *lists[k - 2] = std::move(*kinds);
  }
  return app;
}

// A kind is met by a model whose id equals it or whose kind does, so a page may also name a model
// id as a need.
bool matches(const Model& m, const std::string& kind) { return m.id == kind || (m.kind && *m.kind == kind); }

bool is_loaded(const Snapshot& s, const std::string& kind) {
  for (const auto& m : s.loaded) {
    if (matches(m, kind)) return true;
  }
  return false;
}

// `chosen` points into the Snapshot's downloaded list (null when nothing fits), so it is valid
// only while that Snapshot lives. `on_disk` counts every matching download, fitting or not, which
// later separates "none downloaded" from "too big".
struct Missing {
  std::string kind;
  const Model* chosen = nullptr;
  std::size_t on_disk = 0;
};

// Fewest units first (unknown as 0), then the smaller id; the earlier model on a tie.
bool better(const Model& a, const Model& b) {
  const std::int64_t ua = a.units.value_or(0), ub = b.units.value_or(0);
  if (ua != ub) return ua < ub;
  return a.id < b.id;
}

// Earlier kinds take their pick first; each pick comes out of what is left for the later ones.
std::vector<Missing> fit_missing(const Snapshot& s, const std::vector<std::string>& needs) {
  const auto& available = s.npu.available;
  // With the free units unknown the budget is never read, because `fits` is then true for every
  // candidate.
  Wide budget = available ? *available : 0;
  std::vector<Missing> missing;
  for (const auto& kind : needs) {
    if (is_loaded(s, kind)) continue;
    Missing m{kind};
    for (const auto& candidate : s.downloaded) {
      if (!matches(candidate, kind)) continue;
      ++m.on_disk;
      const bool fits = !candidate.units || !available || Wide{*candidate.units} <= budget;
      if (fits && (!m.chosen || better(candidate, *m.chosen))) m.chosen = &candidate;
    }
    // Example: 10 units free and needs [vision, speech]. Vision models of 6 and 4 units both fit;
    // the 4 is chosen and the budget drops to 6. A 7-unit speech model then does not fit, so
    // speech gets no pick and has on_disk 1. A pick with unknown units costs nothing.
    if (m.chosen && available && m.chosen->units) budget -= *m.chosen->units;
    missing.push_back(std::move(m));
  }
  return missing;
}

// The first sentence names every missing kind; the extra sentences cover only kinds with no pick,
// split by whether any model of that kind is downloaded.
std::string unmet_sentence(const std::string& name, const std::vector<Missing>& missing) {
  std::string out;
  if (missing.size() == 1) {
    out = name + " needs a " + missing.front().kind + " model, and your Zindle has not got one loaded.";
  } else {
    std::vector<std::string> kinds;
    for (const auto& m : missing) kinds.push_back(m.kind);
    out = name + " needs " + join_words(kinds) + " models, and your Zindle has not got them loaded.";
  }
  std::vector<std::string> absent, too_big;
  for (const auto& m : missing) {
    if (m.chosen) continue;
    (m.on_disk == 0 ? absent : too_big).push_back(m.kind);
  }
  if (!absent.empty()) {
    out += " There is no " + join_words(absent) + " model on it to load; download one in ZindleOS first.";
  }
  if (!too_big.empty()) {
    out += " Nothing it has for " + join_words(too_big) + " fits in the NPU units that are free; unload something first.";
  }
  return out;
}

// `loaded` is null rather than false when there is no Snapshot, so the page can tell unknown from
// not loaded.
Value kind_rows(const std::vector<std::string>& kinds, const std::optional<Snapshot>& snapshot) {
  Value rows = Value::array();
  for (const auto& kind : kinds) {
    rows.push_back(Value{{"kind", kind}, {"loaded", snapshot ? Value(is_loaded(*snapshot, kind)) : Value(nullptr)}});
  }
  return rows;
}

// There are four states. noneDeclared applies when the app needs nothing, even without a Snapshot;
// unknown when there is no Snapshot; met when every needed kind is loaded; otherwise unmet. Only
// unmet clears canStart, and canLoadAndStart is set only when every missing kind has a pick.
Value needs_entry(const std::optional<Snapshot>& snapshot, const AppNeeds& app) {
  Value state;
  bool can_start = true, can_load_and_start = false;
  std::string sentence;
  if (app.needs.empty()) {
    state = Value{{"state", "noneDeclared"}};
  } else if (!snapshot) {
    state = Value{{"state", "unknown"}, {"needs", app.needs}};
    sentence = app.name + " needs your Zindle, and the verdle could not ask it what is loaded.";
  } else {
    auto missing = fit_missing(*snapshot, app.needs);
    if (missing.empty()) {
      state = Value{{"state", "met"}};
    } else {
      Value rows = Value::array();
      bool loadable = true;
      for (const auto& m : missing) {
        if (!m.chosen) loadable = false;
        rows.push_back(Value{{"kind", m.kind},
                             {"wouldLoad", m.chosen ? Value(m.chosen->id) : Value(nullptr)},
                             {"units", m.chosen && m.chosen->units ? Value(*m.chosen->units) : Value(nullptr)},
                             {"onDisk", m.on_disk}});
      }
      state = Value{{"state", "unmet"}, {"missing", std::move(rows)}, {"loadable", loadable}};
      can_start = false;
      can_load_and_start = loadable;
      sentence = unmet_sentence(app.name, missing);
    }
  }
  return Value{{"needs", kind_rows(app.needs, snapshot)},
               {"prefers", kind_rows(app.prefers, snapshot)},
               {"state", std::move(state)},
               {"canStart", can_start},
               {"canLoadAndStart", can_load_and_start},
               {"sentence", std::move(sentence)}};
}

}  // namespace

std::expected<std::vector<AppNeeds>, std::string> read_app_needs(const Value& v) {
  if (!v.is_array()) return std::unexpected("expected an array of AppNeeds records, found " + base::json::describe(v));
  std::vector<AppNeeds> apps;
  apps.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto app = read_one(v[i], i);
    if (!app) return std::unexpected(app.error());
    apps.push_back(std::move(*app));
  }
  return apps;
}

// Example: with 5 units free, a downloaded model of 8 units maps its id to 3; models that fit or
// whose units are unknown are left out.
Value short_by(const Snapshot& s) {
  Value out = Value::object();
  if (!s.npu.available) return out;
  const std::int64_t available = *s.npu.available;
  for (const auto& m : s.downloaded) {
    if (!m.units || *m.units <= available) continue;
    // units > available, so the gap is positive and always fits in 64 unsigned bits.
    out[m.id] = static_cast<std::uint64_t>(*m.units) - static_cast<std::uint64_t>(available);
  }
  return out;
}

Value build_needs_report(const std::optional<Snapshot>& snapshot, const std::vector<AppNeeds>& apps,
                         std::optional<Value> fallback) {
  Value needs = Value::object();
  // Keyed by app id, so when two records share an id, the later record's entry is the one kept.
  for (const auto& app : apps) needs[app.id] = needs_entry(snapshot, app);
  Value models = snapshot ? core::snapshot_json(*snapshot) : fallback ? std::move(*fallback) : Value(nullptr);
  return Value{{"models", std::move(models)},
               {"shortBy", snapshot ? short_by(*snapshot) : Value::object()},
               {"needs", std::move(needs)}};
}

// Example: [a, b, c] gives "a, b and c"; a single word comes back unchanged and an empty list
// gives an empty string.
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " and " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace device
