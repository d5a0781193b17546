// The device's models as the engine reports them: the NPU budget, the models loaded into
// the NPU and those only downloaded to the device; and the readers that take them from
// the engine's JSON. Each record comes as an object of named members or as an array of
// its fields in order.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace core {

struct Npu {
  std::optional<std::int64_t> total;
  std::optional<std::int64_t> used;
  std::optional<std::int64_t> available;

  bool operator==(const Npu&) const = default;
};

struct Model {
  std::string id;
  std::optional<std::string> kind;
  std::optional<std::string> capability;
  std::optional<std::int64_t> units;
  std::optional<std::string> state;

  bool operator==(const Model&) const = default;
};

struct Snapshot {
  Npu npu;
  std::vector<Model> loaded;
  std::vector<Model> downloaded;

  bool operator==(const Snapshot&) const = default;
};

// A model command's answer as a Snapshot; none when any part of it does not read.
std::optional<Snapshot> read_snapshot(const base::json::Value& answer);

// The failures carry a description that no caller shows.
std::expected<Npu, std::string> read_npu(const base::json::Value& v);
std::expected<std::vector<Model>, std::string> read_model_list(const base::json::Value& v);
// null is absent; an integer in the signed 64-bit range is its value; anything else fails.
std::expected<std::optional<std::int64_t>, std::string> read_optional_integer(const base::json::Value& v);

inline std::vector<Model> clone_models(const std::vector<Model>& models) { return models; }

// {"npu": {"total", "used", "available"}, "loaded": [...], "downloaded": [...]}, every member
// written, absent ones as null.
base::json::Value snapshot_json(const Snapshot& s);
base::json::Value npu_json(const Npu& npu);
base::json::Value model_json(const Model& m);

}  // namespace core
