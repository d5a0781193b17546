#include "config/context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "config/identity.h"

namespace {

std::string from_base64(const std::string& b64) {
  std::string out(b64.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(),
                        nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(len);
  return out;
}

TEST(Context, PolicyHasTheEightDirectivesInOrder) {
  const auto ctx = config::build_context();
  std::vector<std::string> names;
  for (const auto& d : ctx.csp) names.push_back(d.name);
  EXPECT_EQ(names, (std::vector<std::string>{"default-src", "img-src", "style-src", "font-src", "script-src",
                                             "connect-src", "frame-src", "object-src"}));
}

TEST(Context, PolicyTextNamesOnlyTheServiceAsANetworkOrigin) {
  const std::string text = config::csp_text(config::build_context().csp);
  EXPECT_EQ(text,
            "default-src 'self'; img-src 'self' data: https://verdle.example; "
            "style-src 'self' 'unsafe-inline'; font-src 'self'; script-src 'self'; "
            "connect-src 'none'; frame-src 'none'; object-src 'none'");
  EXPECT_FALSE(text.ends_with(";"));
  EXPECT_FALSE(text.ends_with(" "));
}

TEST(Context, CspTextJoinsWhateverItIsGiven) {
  EXPECT_EQ(config::csp_text({}), "");
  EXPECT_EQ(config::csp_text({{"a", {}}, {"b", {"x", "y"}}}), "a; b x y");
}

TEST(Context, ComponentSettings) {
  const auto ctx = config::build_context();
  EXPECT_EQ(ctx.deep_link_schemes, std::vector<std::string>{"zindleverdle"});
  EXPECT_EQ(ctx.updater.endpoints, std::vector<std::string>{"https://verdle.example/launcher/latest.json"});
  EXPECT_EQ(ctx.updater.endpoints.front(), std::string(config::site) + "/launcher/latest.json");
  EXPECT_EQ(ctx.updater.install_mode, "passive");
}

// The key must be a minisign public-key file: comment line naming the key id, then the
// base64 of "Ed" + key id + 32-byte key, each line ending in LF.
TEST(Context, UpdateKeyIsAMinisignPublicKeyFile) {
  ASSERT_GE(sodium_init(), 0);
  const std::string& pubkey = config::build_context().updater.pubkey;
  ASSERT_EQ(pubkey.size(), 152u);
  const std::string file = from_base64(pubkey);
  ASSERT_EQ(file.size(), 114u);
  const auto lf = file.find('\n');
  ASSERT_NE(lf, std::string::npos);
  const std::string comment = file.substr(0, lf);
  const std::string record_b64 = file.substr(lf + 1, file.size() - lf - 2);
  EXPECT_EQ(file.back(), '\n');
  ASSERT_TRUE(comment.starts_with("untrusted comment: "));
  ASSERT_EQ(record_b64.size(), 56u);
  const std::string record = from_base64(record_b64);
  ASSERT_EQ(record.size(), 42u);
  EXPECT_EQ(record.substr(0, 2), "Ed");

  // The comment's last word is the key id, written big-endian in upper-case hex; the record
  // stores the same 8 bytes little-endian.
  const std::string id_hex = comment.substr(comment.rfind(' ') + 1);
  ASSERT_EQ(id_hex.size(), 16u);
  std::string expected;
  for (int i = 7; i >= 0; --i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned char>(record[2 + i]));
    expected += buf;
  }
  EXPECT_EQ(id_hex, expected);
}

}  // namespace
