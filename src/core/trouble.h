// Troubles: the user-facing explanation of a failed engine-backed operation, and the
// error answer such an operation sends to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace core {

struct Trouble {
  std::string head;
  std::string also;
  std::optional<std::uint16_t> offer_port;
  bool offer_log = false;
};

struct EngineError {
  std::string message;
  std::vector<std::string> commentary;  // the engine's standard-error lines
  Trouble trouble;
};

Trouble explain_trouble(std::string_view message);
Trouble default_trouble();

// An EngineError whose trouble is explained from its message.
EngineError engine_error(std::string message, std::vector<std::string> commentary = {});

// {"message", "commentary", "trouble": {"head", "also", "offerPort", "offerLog"}}
base::json::Ordered trouble_reply(EngineError error);

}  // namespace core
