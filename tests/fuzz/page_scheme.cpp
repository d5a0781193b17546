// The page scheme's answers: any request address, under the page origin and elsewhere.
#include "config/assets.h"
#include "config/context.h"
#include "config/identity.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const config::Context context = config::build_context();
  const std::string_view tail = fuzz::text(data, size);
  for (const std::string& url : {std::string(config::page_origin) + std::string(tail), std::string(tail)}) {
    const auto answer = config::serve_asset(context, url);
    fuzz::check(answer.status == 200 || answer.status == 500, "an answer is found or not found");
    fuzz::check(!answer.content_type.empty(), "an answer has a type");
  }
  return 0;
}
