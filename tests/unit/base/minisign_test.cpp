/*
 * Checks base::minisign's parse_public_key, parse_signature and verify against keys and signatures
 * that the minisign tool makes through stand_in::Signer. The fixture makes two key pairs. It signs
 * the same content with the first in both prehashed and legacy form, and with the second in
 * prehashed form. The main test starts each case from the good key, the good signature and the
 * content, changes one thing, and expects verify either to return the trusted comment or to fail
 * with a message holding a given fragment. The parse tests feed hand-built Base64 lines to check
 * line layout and sizes.
 */
#include "base/minisign.h"

#include <gtest/gtest.h>

#include <functional>

#include "unit/base/minisign_signer.h"

namespace base::minisign {
namespace {

constexpr std::string_view content = "#!/bin/sh\necho an installer\n";

class MinisignTest : public testing::Test {
 protected:
  // Each Signer makes its own folder and key pair when it is built, so SetUp stops here if
  // minisign could not run. sign() writes "file" only when it is missing, so both signatures from
  // signer_ cover the same file.
  void SetUp() override {
    ASSERT_SIGNER_READY(signer_);
    ASSERT_SIGNER_READY(other_);
    ASSERT_TRUE(signer_.sign("file", content, "file.minisig", "version:0.2.0 file:file"));
    ASSERT_TRUE(signer_.sign("file", content, "legacy.minisig", "version:0.2.0 file:file", true));
    ASSERT_TRUE(other_.sign("file", content, "file.minisig", "version:0.2.0 file:file"));
  }

  stand_in::Signer signer_;
  stand_in::Signer other_;
};

TEST_F(MinisignTest, VerifiesOnlyTheUntouchedPrehashedSignatureOfItsOwnKey) {
  auto key = parse_public_key(signer_.public_key_file());
  auto other_key = parse_public_key(other_.public_key_file());
  auto good = parse_signature(signer_.read("file.minisig"));
  auto legacy = parse_signature(signer_.read("legacy.minisig"));
  auto foreign = parse_signature(other_.read("file.minisig"));
  ASSERT_TRUE(key && other_key && good && legacy && foreign);
  // "ED" marks the prehashed signature and "Ed" the legacy one made with -l, which verify refuses.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(good->algorithm.data()), 2), "ED");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(legacy->algorithm.data()), 2), "Ed");

  struct Case {
    const char* name;
    std::function<void(PublicKey&, Signature&, std::string&)> change;
    const char* failure;  // empty: it verifies
  };
  // The fragments show the order of checks. A different key id fails as "another key" before any
  // signature is tried. Other key bytes under the same id pass that check but fail on the file. A
  // changed trusted comment or global signature fails only after the file signature holds, with a
  // "trusted comment" message.
  const Case cases[] = {
      {"good", [](PublicKey&, Signature&, std::string&) {}, ""},
      {"tampered file", [](PublicKey&, Signature&, std::string& d) { d.back() ^= 1; }, "does not match the file"},
      {"longer file", [](PublicKey&, Signature&, std::string& d) { d += "\n"; }, "does not match the file"},
      {"wrong key id", [](PublicKey&, Signature& s, std::string&) { s.key_id[3] ^= 1; }, "another key"},
      {"another key pair", [&](PublicKey& k, Signature&, std::string&) { k = *other_key; }, "another key"},
      {"another key, same id", [&](PublicKey& k, Signature&, std::string&) { k.key = other_key->key; },
       "does not match the file"},
      {"signed by the other key", [&](PublicKey&, Signature& s, std::string&) { s = *foreign; }, "another key"},
      {"not prehashed", [&](PublicKey&, Signature& s, std::string&) { s = *legacy; }, "not a prehashed"},
      {"trusted comment tampered",
       [](PublicKey&, Signature& s, std::string&) { s.trusted_comment = "version:9.9.9 file:file"; },
       "trusted comment"},
      {"trusted comment lengthened", [](PublicKey&, Signature& s, std::string&) { s.trusted_comment += " "; },
       "trusted comment"},
      {"global signature tampered", [](PublicKey&, Signature& s, std::string&) { s.global_signature[0] ^= 1; },
       "trusted comment"},
  };
  // Each case starts from fresh copies, so no change leaks into the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PublicKey k = *key;
    Signature s = *good;
    std::string data(content);
    c.change(k, s, data);
    auto verified = verify(k, s, data);
    // An empty failure string marks the case that must verify, and verify then returns the trusted
    // comment.
    if (*c.failure == '\0') {
      ASSERT_TRUE(verified) << verified.error();
      EXPECT_EQ(*verified, "version:0.2.0 file:file");
    } else {
      ASSERT_FALSE(verified);
      EXPECT_NE(verified.error().find(c.failure), std::string::npos) << verified.error();
    }
  }
}

TEST_F(MinisignTest, ReadsFilesWithWindowsLineEnds) {
  // Every "\n" becomes "\r\n", so both parsers must drop the '\r' before decoding a line.
  auto crlf = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  auto key = parse_public_key(crlf(signer_.public_key_file()));
  auto sig = parse_signature(crlf(signer_.read("file.minisig")));
  ASSERT_TRUE(key && sig);
  EXPECT_TRUE(verify(*key, *sig, content));
}

TEST(MinisignParse, RefusesWhatIsNotAMinisignFile) {
  // "Ed" + 8 + 32 bytes, and the same with a wrong algorithm.
  const std::string key_line = stand_in::base64("Ed" + std::string(40, 'k'));
  EXPECT_TRUE(parse_public_key("untrusted comment: k\n" + key_line + "\n"));
  EXPECT_FALSE(parse_public_key(key_line + "\n"));                                      // no comment line
  EXPECT_FALSE(parse_public_key("untrusted comment: k\n"));                             // no key line
  EXPECT_FALSE(parse_public_key("untrusted comment: k\n" + key_line.substr(4) + "\n"));  // too short
  EXPECT_FALSE(parse_public_key("untrusted comment: k\n" + stand_in::base64("XX" + std::string(40, 'k'))));
  EXPECT_FALSE(parse_public_key("untrusted comment: k\n" + key_line + "!\n"));  // not Base64

  // "ED" plus 72 bytes is 74 for the signature line, and the global signature is 64 bytes. The
  // file has four lines: untrusted comment, signature, "trusted comment: " plus text, and global
  // signature. trusted_comment holds only the text after that prefix.
  const std::string sig_line = stand_in::base64("ED" + std::string(72, 's'));
  const std::string global = stand_in::base64(std::string(64, 'g'));
  auto sig = [&](std::string a, std::string b, std::string c, std::string d) { return a + "\n" + b + "\n" + c + "\n" + d + "\n"; };
  auto good = parse_signature(sig("untrusted comment: s", sig_line, "trusted comment: t c", global));
  ASSERT_TRUE(good);
  EXPECT_EQ(good->trusted_comment, "t c");
  // A missing "trusted comment: " prefix, a shortened global or signature line, or a file of two
  // lines is each refused.
  EXPECT_FALSE(parse_signature(sig("untrusted comment: s", sig_line, "t c", global)));
  EXPECT_FALSE(parse_signature(sig("untrusted comment: s", sig_line, "trusted comment: t", global.substr(4))));
  EXPECT_FALSE(parse_signature(sig("untrusted comment: s", sig_line.substr(4), "trusted comment: t", global)));
  EXPECT_FALSE(parse_signature("untrusted comment: s\n" + sig_line + "\n"));
}

}  // namespace
}  // namespace base::minisign
