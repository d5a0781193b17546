// The content-security-policy source of one script: "'sha256-" + base64(SHA-256) + "'".
// The digest is taken over the text with every CR LF turned into LF, so a checkout that
// changes line ends does not change the policy. Shared by the build's embedder and tests.
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

namespace config {

inline std::string script_hash_source(std::string_view text) {
  std::string lf;
  lf.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  if (sodium_init() < 0) return {};  // cannot happen with hashing alone; keeps the contract
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

}  // namespace config
