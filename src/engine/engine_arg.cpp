#include "engine/engine_arg.h"

#include "base/text.h"

namespace engine {

std::optional<std::string> EngineArg::refusal() const {
  if (kind_ != Kind::app_id && kind_ != Kind::model_id) return std::nullopt;
  if (!text_.starts_with('-') && base::text::is_valid_utf8(text_) && !base::text::has_control(text_)) {
    return std::nullopt;
  }
  // The id is shown with its control characters escaped, never raw.
  return base::text::escape_controls(text_) + (kind_ == Kind::app_id ? " is not an app id." : " is not a model id.");
}

}  // namespace engine
