/*
 * Checks minisign signatures with libsodium. The parsers split a key or signature file into lines,
 * decode the Base64 lines and cut the bytes into fixed fields: 2 bytes of algorithm, 8 of key id,
 * then the key or the signature. verify compares algorithm and key id, then checks the Ed25519
 * signature over a BLAKE2b hash of the data. It next checks the global signature over the
 * signature bytes followed by the trusted comment, and returns that comment only when both checks
 * hold.
 */
#include "base/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace base::minisign {

namespace {

// sodium_init runs once, on first use, under the language's thread-safe initialisation of statics.
// A failure is remembered, and every later call reports it.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The file's lines without their line ends (LF or CRLF); a last line without an end counts.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  // "a\r\nb" gives "a" and "b"; "a\n" gives only "a", because the loop ends once the text is used
  // up.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Copies exactly N bytes, so the caller must pass a view at least N long; the callers cut it to
// size first.
template <std::size_t N>
void copy_out(std::array<std::uint8_t, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

const auto* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not start"));
  // Every 4 Base64 characters give at most 3 bytes, plus room for a last partial group: 56
  // characters allow 45 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With no characters to ignore, end must reach the text's end. Anything after the Base64, spaces
  // included, is therefore refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("it is not Base64"));
  }
  out.resize(length);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  // Only the first two lines are read. The untrusted comment must carry its prefix, and its text
  // is otherwise ignored.
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) {
    return std::unexpected(std::string("the public key has no untrusted comment and key line"));
  }
  auto raw = decode_base64(lines[1]);
  // 42 bytes are the 2-byte algorithm, the 8-byte key id and the 32-byte key.
  if (!raw || raw->size() != 42) return std::unexpected(std::string("the public key line is not a minisign key"));
  if (raw->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("the public key is not an Ed25519 key"));
  PublicKey key;
  copy_out(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_out(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
    return std::unexpected(std::string("the signature is not a minisign signature file"));
  }
  auto raw = decode_base64(lines[1]);
  // 74 bytes are the 2-byte algorithm, the 8-byte key id and the 64-byte signature.
  if (!raw || raw->size() != 74) return std::unexpected(std::string("the signature line is not a minisign signature"));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(std::string("the trusted comment's signature is not a minisign signature"));
  }
  Signature sig;
  copy_out(sig.algorithm, std::string_view(*raw).substr(0, 2));
  copy_out(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_out(sig.signature, std::string_view(*raw).substr(10, 64));
  // Everything after the prefix, unchecked until verify.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_out(sig.global_signature, *global);
  return sig;
}

std::expected<std::string, std::string> verify(const PublicKey& key, const Signature& signature,
                                               std::string_view data) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not start"));
  if (signature.algorithm[0] != 'E' || signature.algorithm[1] != 'D') {
    // The legacy form signs the file itself; only the prehashed one is taken.
    return std::unexpected(std::string("the signature is not a prehashed minisign signature"));
  }
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("the signature was made with another key"));
  }
  // The prehashed form signs a 64-byte BLAKE2b hash of the data rather than the data itself.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (crypto_generichash(digest.data(), digest.size(), bytes(data), data.size(), nullptr, 0) != 0 ||
      crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("the signature does not match the file"));
  }
  // The global signature covers the 64 signature bytes followed by the comment text, so an altered
  // comment fails here even when the data checked.
  std::string signed_comment(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(), bytes(signed_comment), signed_comment.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string("the trusted comment's signature does not match"));
  }
  return signature.trusted_comment;
}

}  // namespace base::minisign
