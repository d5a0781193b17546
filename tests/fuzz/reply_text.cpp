// A service reply's body as text under its Content-Type (the first line), and the error
// text of a refusal with the token masked.
#include "base/text.h"
#include "fuzz.h"
#include "service/reply_text.h"
#include "service/token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [content_type, body] = fuzz::first_line(fuzz::text(data, size));
  const std::string text = service::decode_reply_text(body, content_type);
  fuzz::check(base::text::is_valid_utf8(text), "a decoded body is valid UTF-8");
  (void)service::decode_reply_text(body, std::nullopt);

  const std::string token = "verdle_0123456789abcdef0123456789abcdef01234567";
  if (auto error = service::reply_error_text(text, token)) {
    fuzz::check(error->find(token) == std::string::npos, "a refusal's text never shows the token");
  }
  return 0;
}
