/*
 * Reads the models snapshot (an NPU budget plus loaded and downloaded model lists) from a JSON
 * answer, and writes it back as JSON. Each record may come as an object keyed by field name or as
 * an array in field order. Fields hides that difference, so the readers ask for fields by index.
 * The read functions return a sentence at the first bad field, and read_snapshot turns any such
 * failure into no snapshot at all. The writers always produce the object form, with every field
 * and nulls included.
 */
#include "core/snapshot.h"

#include <limits>
#include <span>

namespace core {

namespace {

using base::json::Value;

// A read value, or the sentence saying why it could not be read.
template <class T>
using Read = std::expected<T, std::string>;

// A record's fields by name (object form) or by position (array form); a missing field is
// null. Any other JSON type, or an array longer than the record, does not read.
class Fields {
 public:
  // E.g. the model ["m1", "llm"] reads id "m1", kind "llm" and null for the rest, while a
  // six-element array gives "a model has too many fields". In object form, keys outside `names`
  // are never looked up.
  static Read<Fields> of(const Value& v, std::span<const char* const> names, std::string_view record) {
    if (v.is_object()) return Fields(&v, names, false);
    if (v.is_array()) {
      if (v.size() > names.size()) return std::unexpected(std::string(record) + " has too many fields");
      return Fields(&v, names, true);
    }
    return std::unexpected(std::string(record) + " is " + base::json::describe(v));
  }

  // Null when the field is missing.
  const Value& at(std::size_t i) const {
    // One shared null lets at return a reference even for a missing field.
    static const Value missing;
    if (positional_) return i < v_->size() ? (*v_)[i] : missing;
    auto it = v_->find(names_[i]);
    return it == v_->end() ? missing : *it;
  }
  // In array form a field is present by position, so an explicit null counts as present and a
  // short array leaves the later fields absent.
  bool present(std::size_t i) const {
    return positional_ ? i < v_->size() : v_->contains(names_[i]);
  }

 private:
  Fields(const Value* v, std::span<const char* const> names, bool positional)
      : v_(v), names_(names), positional_(positional) {}
  const Value* v_;
  std::span<const char* const> names_;
  bool positional_;
};

Read<std::optional<std::string>> read_optional_text(const Value& v) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string()) return v.get<std::string>();
  return std::unexpected("expected a text, found " + base::json::describe(v));
}

constexpr const char* npu_fields[] = {"total", "used", "available"};
constexpr const char* model_fields[] = {"id", "kind", "capability", "units", "state"};
constexpr const char* snapshot_fields[] = {"npu", "loaded", "downloaded"};

// Only the id must be text. The four optional fields are all read before any is checked, and the
// first failure in field order is the one reported.
Read<Model> read_model(const Value& v) {
  auto f = Fields::of(v, model_fields, "a model");
  if (!f) return std::unexpected(f.error());
  const Value& id = f->at(0);
  if (!id.is_string()) return std::unexpected("a model has no id");
  Model m;
  m.id = id.get<std::string>();
  auto kind = read_optional_text(f->at(1));
  auto capability = read_optional_text(f->at(2));
  auto units = read_optional_integer(f->at(3));
  auto state = read_optional_text(f->at(4));
  if (!kind) return std::unexpected(kind.error());
  if (!capability) return std::unexpected(capability.error());
  if (!units) return std::unexpected(units.error());
  if (!state) return std::unexpected(state.error());
  m.kind = std::move(*kind);
  m.capability = std::move(*capability);
  m.units = *units;
  m.state = std::move(*state);
  return m;
}

Value optional_json(const std::optional<std::int64_t>& n) { return n ? Value(*n) : Value(nullptr); }
Value optional_json(const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); }

}  // namespace

// Unsigned values past the signed maximum, e.g. 2^63, are refused rather than wrapped. A fraction
// such as 1.5 fails as not a whole number.
Read<std::optional<std::int64_t>> read_optional_integer(const Value& v) {
  if (v.is_null()) return std::nullopt;
  // is_number_integer is also true for unsigned values, which is why they are excluded here and
  // handled below.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
    return std::unexpected("a whole number beyond the signed 64-bit range");
  }
  return std::unexpected("expected a whole number, found " + base::json::describe(v));
}

Read<Npu> read_npu(const Value& v) {
  auto f = Fields::of(v, npu_fields, "the NPU budget");
  if (!f) return std::unexpected(f.error());
  Npu npu;
  // The pointers follow the order of npu_fields, so field i lands in the matching member.
  std::optional<std::int64_t>* fields[] = {&npu.total, &npu.used, &npu.available};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = read_optional_integer(f->at(i));
    if (!n) return std::unexpected(n.error());
    *fields[i] = *n;
  }
  return npu;
}

Read<std::vector<Model>> read_model_list(const Value& v) {
  if (!v.is_array()) return std::unexpected("expected a list of models, found " + base::json::describe(v));
  std::vector<Model> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto m = read_model(item);
    if (!m) return std::unexpected(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

std::optional<Snapshot> read_snapshot(const Value& answer) {
  auto f = Fields::of(answer, snapshot_fields, "the models");
  if (!f) return std::nullopt;
  Snapshot s;
  // A member that is there must read, null included; only a missing one takes the default.
  if (f->present(0)) {
    auto npu = read_npu(f->at(0));
    if (!npu) return std::nullopt;
    s.npu = *npu;
  }
  // Positions 1 and 2 of snapshot_fields map to loaded and downloaded in that order.
  std::vector<Model>* lists[] = {&s.loaded, &s.downloaded};
  for (std::size_t i = 0; i < 2; ++i) {
    if (!f->present(i + 1)) continue;
    auto list = read_model_list(f->at(i + 1));
    if (!list) return std::nullopt;
    *lists[i] = std::move(*list);
  }
  return s;
}

Value npu_json(const Npu& npu) {
  return Value{{"total", optional_json(npu.total)},
               {"used", optional_json(npu.used)},
               {"available", optional_json(npu.available)}};
}

Value model_json(const Model& m) {
  return Value{{"id", m.id},
               {"kind", optional_json(m.kind)},
               {"capability", optional_json(m.capability)},
               {"units", optional_json(m.units)},
               {"state", optional_json(m.state)}};
}

Value snapshot_json(const Snapshot& s) {
  // Both lists start as JSON arrays, so an empty list is written as [] and not null.
  Value loaded = Value::array(), downloaded = Value::array();
  for (const auto& m : s.loaded) loaded.push_back(model_json(m));
  for (const auto& m : s.downloaded) downloaded.push_back(model_json(m));
  return Value{{"npu", npu_json(s.npu)}, {"loaded", std::move(loaded)}, {"downloaded", std::move(downloaded)}};
}

}  // namespace core
