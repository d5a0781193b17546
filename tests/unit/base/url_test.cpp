#include "base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::url::parse;

struct Case {
  std::string in;
  std::string href;  // empty: parsing fails
};

void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class Href : public testing::TestWithParam<Case> {};

TEST_P(Href, MatchesWhatwg) {
  const auto url = parse(GetParam().in);
  if (GetParam().href.empty()) {
    EXPECT_FALSE(url.has_value()) << url->href();
  } else {
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), GetParam().href);
    // The serialisation is a fixed point.
    const auto again = parse(url->href());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->href(), GetParam().href);
  }
}

// Expected values are what Node's URL parser gives.
INSTANTIATE_TEST_SUITE_P(Loopback, Href, testing::Values(
    Case{"http://localhost:+80/", ""},
    Case{"http://localhost:-1/", ""},
    Case{"http://localhost: 80/", ""},
    Case{"http://127.0.0.1:0080/", "http://127.0.0.1/"},
    Case{"http://localhost:80/x", "http://localhost/x"},
    Case{"HTTP://LOCALHOST:8080", "http://localhost:8080/"},
    Case{"http://localhost:65535/", "http://localhost:65535/"},
    Case{"http://localhost:65536/", ""},
    Case{"http://localhost:99999999999999999999/", ""},
    Case{"http://localhost:/", "http://localhost/"},
    Case{"https://localhost:0443/", "https://localhost/"},
    Case{"https://localhost:80/", "https://localhost:80/"},
    Case{"ws://localhost:443/", "ws://localhost:443/"},
    Case{"http://[::1]:9000/x", "http://[::1]:9000/x"},
    Case{"http://0x7f.1/", "http://127.0.0.1/"},
    Case{"http://2130706433/", "http://127.0.0.1/"},
    Case{"http://0177.0.0.1/", "http://127.0.0.1/"},
    Case{"http://127.0.0.1./", "http://127.0.0.1/"},
    Case{"http://1.2.3.4.5/", ""},
    Case{"http://256.0.0.1/", ""},
    Case{"http://4294967296/", ""},
    Case{"http://1.2.3.09/", ""},
    Case{"http://foo.09/", ""},
    Case{"http://1.foo/", "http://1.foo/"},
    Case{"http://0x/", "http://0.0.0.0/"}));

INSTANTIATE_TEST_SUITE_P(Ipv6, Href, testing::Values(
    Case{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
    Case{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
    Case{"http://[1:0::]/", "http://[1::]/"},
    Case{"http://[2001:DB8::1]/", "http://[2001:db8::1]/"},
    Case{"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
    Case{"http://[1::2::3]/", ""},
    Case{"http://[1:2:3:4:5:6:7:8:9]/", ""},
    Case{"http://[::1.2.3]/", ""},
    Case{"http://[::01.2.3.4]/", ""},
    Case{"http://[12345::]/", ""},
    Case{"http://[::1/", ""},
    Case{"http://[]/", ""}));

INSTANTIATE_TEST_SUITE_P(Authority, Href, testing::Values(
    Case{"https://user:pass@host/", "https://user:pass@host/"},
    Case{"http://user:@host/", "http://user@host/"},
    Case{"http://:pass@host/", "http://:pass@host/"},
    Case{"http://a@b@c/", "http://a%40b@c/"},
    Case{"http://user:pa:ss@host/", "http://user:pa%3Ass@host/"},
    Case{"http://user@/", ""},
    Case{"http://ho st/", ""},
    Case{"http://%zz/", ""},
    Case{"http://ex%41mple.com/", "http://example.com/"},
    Case{"http://", ""},
    Case{"http:host", "http://host/"},
    Case{"http:\\\\host\\path", "http://host/path"},
    Case{"http:////host/x", "http://host/x"},
    Case{"http://example.com./", "http://example.com./"}));

INSTANTIATE_TEST_SUITE_P(Idna, Href, testing::Values(
    Case{"http://bücher.de/", "http://xn--bcher-kva.de/"},
    Case{"http://BÜCHER.de/", "http://xn--bcher-kva.de/"},
    Case{"http://XN--BCHER-KVA.DE/", "http://xn--bcher-kva.de/"},
    Case{"http://日本語.jp/", "http://xn--wgv71a119e.jp/"},
    Case{"http://ＧＯ.com/", "http://go.com/"},
    Case{"http://xn--zz/", ""},
    Case{"http://a\u200Db.com/", ""}));

// Hosts that need NFC or NFKC are refused (Node maps them: "ff.com", "1.com", "xn--9ca.com").
TEST(UrlIdna, RefusesWhatItCannotMap) {
  for (const char* in : {"http://\uFB00.com/", "http://\u2460.com/", "http://e\u0301.com/"}) {
    EXPECT_FALSE(parse(in).has_value()) << in;
  }
}

INSTANTIATE_TEST_SUITE_P(Path, Href, testing::Values(
    Case{"http://host/a/../b/./c", "http://host/b/c"},
    Case{"http://host/a/b/c/../../../../d", "http://host/d"},
    Case{"http://host/a/%2E%2E/b", "http://host/b"},
    Case{"http://host/a/..", "http://host/"},
    Case{"http://host/a/...", "http://host/a/..."},
    Case{"http://host/%zz", "http://host/%zz"},
    Case{"http://host/a b\"<>`{}", "http://host/a%20b%22%3C%3E%60%7B%7D"},
    Case{"http://host/a\\b", "http://host/a/b"},
    Case{"http://host/ä", "http://host/%C3%A4"},
    Case{"http://host/?x y'\"", "http://host/?x%20y%27%22"},
    Case{"sc://host/?x y'", "sc://host/?x%20y'"},
    Case{"http://host/#x y`", "http://host/#x%20y%60"},
    Case{"http://host/a?b?c#d#e", "http://host/a?b?c#d#e"},
    Case{"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
    Case{"web+demo:/..//x", "web+demo:/.//x"}));

INSTANTIATE_TEST_SUITE_P(NonSpecial, Href, testing::Values(
    Case{"mailto:a@b", "mailto:a@b"},
    Case{"mailto:someone@example.com?subject=Hi there",
         "mailto:someone@example.com?subject=Hi%20there"},
    Case{"zindleverdle://install/hello-notes", "zindleverdle://install/hello-notes"},
    Case{"ZINDLEVERDLE://INSTALL/x", "zindleverdle://INSTALL/x"},
    Case{"zindleverdle:install/hello-notes", "zindleverdle:install/hello-notes"},
    Case{"javascript:alert(1)", "javascript:alert(1)"},
    Case{"blob:http://x/y", "blob:http://x/y"},
    Case{"tel:+49 30 1234", "tel:+49 30 1234"},
    Case{"sc:ä", "sc:%C3%A4"},
    Case{"sc://ä/", "sc://%C3%A4/"},
    Case{"sc://a b/", ""},
    Case{"sc://host:99999", ""},
    Case{"sc://", "sc://"},
    Case{"sc:", "sc:"}));

INSTANTIATE_TEST_SUITE_P(File, Href, testing::Values(
    Case{"file:///C:/x", "file:///C:/x"},
    Case{"file:///C|/x", "file:///C:/x"},
    Case{"file://C:/x", "file:///C:/x"},
    Case{"file:C:/x", "file:///C:/x"},
    Case{"file:///C:/a/../../x", "file:///C:/x"},
    Case{"file:///etc/../passwd", "file:///passwd"},
    Case{"file:etc/passwd", "file:///etc/passwd"},
    Case{"file://localhost/etc/hosts", "file:///etc/hosts"},
    Case{"file://host/share/x", "file://host/share/x"},
    Case{"file://host:8080/", ""},
    Case{"file:\\\\host\\share", "file://host/share"}));

INSTANTIATE_TEST_SUITE_P(Relative, Href, testing::Values(
    Case{"relative/path", ""},
    Case{"/absolute/path", ""},
    Case{"//host/path", ""},
    Case{"localhost:8080", "localhost:8080"},  // "localhost" reads as a scheme
    Case{"127.0.0.1:80", ""},
    Case{"1http://host/", ""},
    Case{"", ""}));

INSTANTIATE_TEST_SUITE_P(Whitespace, Href, testing::Values(
    Case{" \t http://host/ \x01", "http://host/"},
    Case{"http://ho\tst/", "http://host/"},
    Case{"http://host/a\r\nb", "http://host/ab"},
    Case{"http://host:80\t80/", "http://host:8080/"},
    Case{"http://host/a b", "http://host/a%20b"},
    Case{"http://host/\x01x", "http://host/%01x"},
    Case{"  \r\n", ""}));

TEST(UrlParts, ExposesComponents) {
  const auto url = parse("HTTPS://us%20er:p@ss@Example.COM:8443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%20er");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/c");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_TRUE(url->special());
}

TEST(UrlParts, TellsAbsentFromEmpty) {
  const auto bare = parse("http://localhost:80");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->path, "/");
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);

  const auto empty = parse("http://localhost/?#");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");

  const auto opaque = parse("mailto:a@b");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_EQ(opaque->host, std::nullopt);
  EXPECT_EQ(opaque->path, "a@b");
  EXPECT_FALSE(opaque->special());

  const auto empty_host = parse("sc:///x");
  ASSERT_TRUE(empty_host.has_value());
  EXPECT_EQ(empty_host->host, "");
}

}  // namespace
