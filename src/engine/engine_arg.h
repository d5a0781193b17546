// One word of an engine command line. A runtime text becomes one only as an app id or a
// model id, which the command's builder checks, or as a value the launcher passes after
// an option of its own; every other word is a literal of the code.
//
//   run_engine_json(runtime, {"stop", EngineArg::app_id(id)}, 180);
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace engine {

class EngineArg {
 public:
  // A fixed word ("stop", "--json"): string literals only.
  template <std::size_t N>
  EngineArg(const char (&word)[N]) : kind_(Kind::word), text_(word, N - 1) {}

  static EngineArg app_id(std::string id) { return EngineArg(Kind::app_id, std::move(id)); }
  static EngineArg model_id(std::string id) { return EngineArg(Kind::model_id, std::move(id)); }
  // The value of the option before it: a port, the carried Python's path, a device address.
  static EngineArg value(std::string text) { return EngineArg(Kind::value, std::move(text)); }

  const std::string& text() const { return text_; }

  // For an id that must not reach the engine, the sentence that refuses it. An id that
  // begins with "-" would be taken for an option; a NUL would cut it short on the command
  // line, and no control character belongs in one.
  std::optional<std::string> refusal() const;

 private:
  enum class Kind { word, app_id, model_id, value };
  EngineArg(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace engine
