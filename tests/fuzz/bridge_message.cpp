// A page's call as the bridge reads it, and the answers written for it.
#include "fuzz.h"
#include "platform/linux/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto call = platform::linux_gtk::read_call_message(fuzz::text(data, size));
  if (!call) {
    fuzz::check(!call.error().message.empty(), "a refusal says why");
    (void)platform::linux_gtk::error_text(call.error().id, shell::OrderedJson(call.error().message));
    return 0;
  }
  (void)platform::linux_gtk::answer_text(call->id, shell::OrderedJson(call->command));
  return 0;
}
