// minisign signatures, checked with libsodium: the public-key file, the signature file and
// the check of a file's bytes against both. Only prehashed signatures ("ED", BLAKE2b-512
// of the file) are accepted; the trusted comment is checked by the global signature.
//
//   auto key = base::minisign::parse_public_key(pub_text);
//   auto sig = base::minisign::parse_signature(minisig_text);
//   auto comment = base::minisign::verify(*key, *sig, file_bytes);   // the trusted comment
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace base::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 2> algorithm{};  // "ED" prehashed, "Ed" the legacy form
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 (with padding) to bytes; none when the text is not that.
std::expected<std::string, std::string> decode_base64(std::string_view text);

// "untrusted comment: ..." then the Base64 of "Ed" + key id + key.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

// "untrusted comment: ...", the Base64 of algorithm + key id + signature, "trusted comment: ...",
// the Base64 of the global signature.
std::expected<Signature, std::string> parse_signature(std::string_view file_text);

// The trusted comment when `signature` is `key`'s prehashed signature of `data` and its
// trusted comment is the one signed; otherwise why not.
std::expected<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                               std::string_view data);

}  // namespace base::minisign
