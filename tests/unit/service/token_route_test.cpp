/*
 * Checks how token_route joins a site and a path into a URL and decides whether the verdle token
 * may be sent there. The rule under test is https to any host, and plain http only when the parsed
 * host is loopback, in which case the route is marked direct. The table test compares the
 * rewritten URL, the direct flag and the refusal sentence for each site. The fixture tests then
 * send real requests to PlainListener sockets while ProxyNamed points http_proxy elsewhere, so the
 * listener that receives each request head shows which way the request went.
 */
#include "service/token_route.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "launcher_folder.h"
#include "plain_listener.h"
#include "service/account.h"
#include "service/social_commands.h"

namespace service {
namespace {

using testing::kTestToken;
using testing::PlainListener;

// Expected for sites that give nothing to judge: empty, no host, a scheme other than http or
// https, or no scheme at all. These never get the not-sent sentence.
const std::string kUnreachable = "The verdle could not be reached. Check this computer's network.";

std::string not_sent(const std::string& site) {
  return "The verdle token was not sent to " + site + ", as plain http would show it to the network.";
}

TEST(TokenRoute, HttpsAnywherePlainHttpOnlyToThisComputerAsWritten) {
  // When url is empty the route must be refused with sentence; direct is compared only when a url
  // is expected.
  struct Case {
    std::string site;
    std::optional<std::string> url;  // none: refused
    bool direct = false;
    std::string sentence = {};
  };
  const Case cases[] = {
      {"https://verdle.example", "https://verdle.example/api/x"},
      {"https://10.0.0.1:8443/base", "https://10.0.0.1:8443/base/api/x"},
      {"http://localhost:8080", "http://localhost:8080/api/x", true},
      {"http://LOCALHOST:8080", "http://localhost:8080/api/x", true},
      {"http://127.0.0.5", "http://127.0.0.5/api/x", true},
      {"http://127.255.255.254", "http://127.255.255.254/api/x", true},
      {"http://127.1", "http://127.0.0.1/api/x", true},
      {"http://0x7f.0.0.1", "http://127.0.0.1/api/x", true},
      {"http://[::1]:9", "http://[::1]:9/api/x", true},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]/api/x", true},
      // Read as the client would be told it: the host is localhost, the rest is path.
      {"http://localhost\\@evil.example", "http://localhost/@evil.example/api/x", true},
      {"http://localhost.evil.example", std::nullopt, false, not_sent("http://localhost.evil.example")},
      {"http://127.0.0.1.nip.io", std::nullopt, false, not_sent("http://127.0.0.1.nip.io")},
      // Digits and dots, but a name to the parser: its last label is empty, not a number.
      {"http://127.0.0.1..", std::nullopt, false, not_sent("http://127.0.0.1..")},
      {"http://127.0.0.1...:8080", std::nullopt, false, not_sent("http://127.0.0.1...:8080")},
      {"http://127.0.0.1%2eevil.example", std::nullopt, false, not_sent("http://127.0.0.1%2eevil.example")},
      {"http://localhost@evil.example", std::nullopt, false, not_sent("http://localhost@evil.example")},
      {"http://localhost:80@evil.example", std::nullopt, false, not_sent("http://localhost:80@evil.example")},
      {"http://evil.example#@localhost", std::nullopt, false, not_sent("http://evil.example#@localhost")},
      {"http://evil.example\\@localhost", std::nullopt, false, not_sent("http://evil.example\\@localhost")},
      {"http://10.0.0.1", std::nullopt, false, not_sent("http://10.0.0.1")},
      {"HTTP://10.0.0.1:8080", std::nullopt, false, not_sent("HTTP://10.0.0.1:8080")},
      {" http://10.0.0.1", std::nullopt, false, not_sent(" http://10.0.0.1")},
      {"http://0.0.0.0", std::nullopt, false, not_sent("http://0.0.0.0")},
      {"http://128.0.0.1", std::nullopt, false, not_sent("http://128.0.0.1")},
      {"http://[::ffff:127.0.0.1]", std::nullopt, false, not_sent("http://[::ffff:127.0.0.1]")},
      {"http://a.localhost", std::nullopt, false, not_sent("http://a.localhost")},
      {"http://localhost.", std::nullopt, false, not_sent("http://localhost.")},
      // Nothing to judge, and nothing is sent.
      {"", std::nullopt, false, kUnreachable},
      {"https://", std::nullopt, false, kUnreachable},
      {"ftp://127.0.0.1", std::nullopt, false, kUnreachable},
      {"localhost:8080", std::nullopt, false, kUnreachable},
  };
  for (const Case& c : cases) {
    const auto route = token_route(c.site, "/api/x");
    if (c.url) {
      // ASSERT ends the test at the first wrong case; the streamed route.error() is evaluated only
      // when the assertion fails, that is, when there is an error to read.
      ASSERT_TRUE(route.has_value()) << c.site << ": " << route.error();
      EXPECT_EQ(route->url, *c.url) << c.site;
      EXPECT_EQ(route->direct, c.direct) << c.site;
    } else {
      // The message, and so route->url, is evaluated only on failure, when route does hold a
      // value.
      ASSERT_FALSE(route.has_value()) << c.site << " went to " << route->url;
      EXPECT_EQ(route.error(), c.sentence) << c.site;
    }
  }
}

// The environment names a proxy and no exceptions for as long as this lives.
class ProxyNamed {
 public:
  // All three proxy variables are saved and then unset, so no_proxy cannot exempt loopback hosts.
  // Any direct sending must therefore come from token_route itself.
  explicit ProxyNamed(const std::string& proxy) {
    for (const char* name : {"http_proxy", "no_proxy", "NO_PROXY"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
      ::unsetenv(name);
    }
    ::setenv("http_proxy", proxy.c_str(), 1);
  }
  // Each variable gets back its saved value, or is unset if it had none.
  ~ProxyNamed() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  // With copies deleted, only one object ever restores the environment.
  ProxyNamed(const ProxyNamed&) = delete;
  ProxyNamed& operator=(const ProxyNamed&) = delete;

 private:
  // The names point at the string literals in the constructor's list, which live for the whole
  // program.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

class PlainHttpSite : public testing::LauncherFolder {
 protected:
  // The token is written with one line feed, the same form that saving writes.
  void sign_in() { put_token_file(kTestToken + "\n"); }
  // Matching after CRLF finds the token only at the start of a header line.
  static bool carries_token(const std::string& head) {
    return head.find("\r\nAuthorization: Bearer " + kTestToken) != std::string::npos;
  }
};

TEST_F(PlainHttpSite, ThisComputerGetsTheTokenDirectlyWhateverProxyIsNamed) {
  // Three listeners on different loopback addresses; a port of 0 stops the test before any request
  // is sent.
  PlainListener v4("127.0.0.1"), other("127.0.0.5"), v6("::1");
  ASSERT_NE(v4.port(), 0);
  ASSERT_NE(other.port(), 0);
  ASSERT_NE(v6.port(), 0);
  // Nothing answers at the proxy: a request sent through it would not come back.
  stand_in::DeadPort dead;
  const ProxyNamed proxy("http://127.0.0.1:" + dead.base().substr(dead.base().rfind(':') + 1));
  sign_in();

  struct Case {
    std::string site;
    const PlainListener& at;
  };
  for (const Case& c : {
           Case{"http://localhost:" + std::to_string(v4.port()), v4},
           Case{"http://LOCALHOST:" + std::to_string(v4.port()), v4},
           Case{"http://127.0.0.5:" + std::to_string(other.port()), other},
           Case{"http://[::1]:" + std::to_string(v6.port()), v6},
       }) {
    // Counting the heads first makes the check below see only this request.
    const auto before = c.at.heads().size();
    auto view = toggle_seed(Endpoint{c.site, {}}, dir_, "hello-notes");
    ASSERT_TRUE(view.has_value()) << c.site << ": " << view.error();
    EXPECT_EQ(view->state, SocialState::ok) << c.site;
    const auto heads = c.at.heads();
    // One new head at the site's own listener shows that the request bypassed the dead proxy.
    ASSERT_EQ(heads.size(), before + 1) << c.site;
    EXPECT_TRUE(carries_token(heads.back())) << c.site << "\n" << heads.back();
  }
  // The account check goes the same way, and the token is kept.
  EXPECT_EQ(account_save(Endpoint{"http://[::1]:" + std::to_string(v6.port()), {}}, dir_, kTestToken),
            AccountOutcome(saved_token_status()));
  // Saving the account did not rewrite or drop the token file.
  EXPECT_EQ(token_file(), kTestToken + "\n");
}

// Each token-using call to a non-loopback http site is refused with the not-sent sentence and
// leaves the token file as it was. Once signed out, reading goes through the proxy.
TEST_F(PlainHttpSite, ElsewhereTheTokenStaysAndOnlyTokenlessRequestsGo) {
  // Every request for another host goes to this proxy, so whatever would leave is seen here.
  PlainListener proxy_at("127.0.0.1");
  ASSERT_NE(proxy_at.port(), 0);
  const ProxyNamed proxy("http://127.0.0.1:" + std::to_string(proxy_at.port()));

  for (const std::string site : {"http://10.0.0.1:8080", "http://localhost.evil.example", "http://127.0.0.1.nip.io",
                                 "http://localhost@evil.example", "http://[::ffff:127.0.0.1]"}) {
    const Endpoint at{site, {}};
    const SocialOutcome refused = std::unexpected(not_sent(site));
    // Signing in again is needed on every pass, because the end of the loop deletes the file.
    sign_in();
    EXPECT_EQ(read_social(at, dir_, "hello-notes"), refused);
    EXPECT_EQ(toggle_seed(at, dir_, "hello-notes"), refused);
    EXPECT_EQ(post_comment(at, dir_, "hello-notes", "hi"), refused);
    EXPECT_EQ(account_save(at, dir_, kTestToken), AccountOutcome(std::unexpected(not_sent(site))));
    EXPECT_EQ(token_file(), kTestToken + "\n") << site;

    // Signed out, the conversation is asked for as before, through the proxy.
    std::filesystem::remove(dir_ / "verdle-token");
    const auto before = proxy_at.heads().size();
    auto view = read_social(at, dir_, "hello-notes");
    ASSERT_TRUE(view.has_value()) << site << ": " << view.error();
    EXPECT_EQ(view->state, SocialState::ok) << site;
    // Exactly one tokenless request reached the proxy.
    EXPECT_EQ(proxy_at.heads().size(), before + 1) << site;
  }
  // No head that reached the proxy contains the token anywhere, not only in an Authorization line.
  for (const auto& head : proxy_at.heads()) {
    EXPECT_EQ(head.find(kTestToken), std::string::npos) << head;
  }
}

}  // namespace
}  // namespace service
