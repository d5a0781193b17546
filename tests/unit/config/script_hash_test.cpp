#include "config/script_hash.h"

#include <gtest/gtest.h>

#include "config/assets.h"

namespace {

TEST(ScriptHash, KnownDigestInPolicyForm) {
  // SHA-256 of the empty text.
  EXPECT_EQ(config::script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(config::script_hash_source("x").size(), 53u);
}

TEST(ScriptHash, LineEndsDoNotChangeIt) {
  const std::string lf = "\"use strict\";\nlet a = 1;\n\nrun(a);\n";
  const std::string crlf = "\"use strict\";\r\nlet a = 1;\r\n\r\nrun(a);\r\n";
  EXPECT_EQ(config::script_hash_source(lf), config::script_hash_source(crlf));
  // A lone CR is content, not a line end, and so is a CR not followed by LF at the end.
  EXPECT_NE(config::script_hash_source("a\rb"), config::script_hash_source("a\nb"));
  EXPECT_NE(config::script_hash_source("a\r"), config::script_hash_source("a"));
}

TEST(ScriptHash, RecordedHashesMatchTheEmbeddedScripts) {
  const auto hashes = config::script_hashes();
  ASSERT_EQ(hashes.size(), 2u);
  const auto about = config::load_asset("/about.js");
  const auto app = config::load_asset("/app.js");
  ASSERT_TRUE(about && app);
  EXPECT_EQ(hashes[0], config::script_hash_source(*about));
  EXPECT_EQ(hashes[1], config::script_hash_source(*app));
}

}  // namespace
