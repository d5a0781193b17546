/*
 * Exercises base::http::send against the shared stand_in::Service, checking an answer's status,
 * headers and body, what the server saw of a request, redirect handling, and the stage a failure
 * is reported under. Every request is built by the fixture's to(), which sets the URL under the
 * service's base, a timeout, a fixed user agent and the service's certificate as the CA bundle.
 * echoed() and header_of() read the JSON the /echo route returns. Failures are sorted by Stage:
 * head when no status line arrived, body when the head came and the body then broke.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "unit/base/service_stand_in.h"

namespace {

using base::http::Request;
using base::http::Stage;
using namespace std::chrono_literals;

// Every test, and every thread in the last test, goes through this one shared instance.
stand_in::Service& service() { return stand_in::Service::shared(); }

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_SERVICE_RUNNING(); }

  // The 60 s default is long enough that only the slow routes, given a shorter limit, run out of
  // time. Setting ca_bundle to the service's certificate is what lets the TLS check pass. Clearing
  // it, as FailuresBeforeTheHeadAreTheHeadStage does, makes that check fail.
  static Request to(const std::string& path, std::chrono::milliseconds limit = 60s) {
    Request r;
    r.url = service().base() + path;
    r.timeout = limit;
    r.user_agent = "verdle-test/1";
    r.ca_bundle = service().certificate();
    return r;
  }

  // The echo route's view of the request: method, headers, body.
  static base::json::Value echoed(const Request& r) {
    // The streamed error() is only evaluated when the expectation fails, so it is read only when
    // there is an error. Returning null then makes the caller's ASSERT_TRUE(is_object()) stop the
    // test before any field is read.
    auto answer = base::http::send(r);
    EXPECT_TRUE(answer.has_value()) << answer.error().text;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, 200);
    auto parsed = base::json::parse(answer->body);
    EXPECT_TRUE(parsed.has_value()) << answer->body;
    return parsed ? parsed->value : nullptr;
  }

  // The echo lists headers as [name, value] pairs. Names are lowered before comparing, so `name`
  // must be given in lower case: a sent "X-Verdle" matches "x-verdle". The first match wins.
  // nullopt means the header was not sent, which the tests assert with EXPECT_FALSE.
  static std::optional<std::string> header_of(const base::json::Value& echo, std::string_view name) {
    for (const auto& pair : echo.at("headers")) {
      std::string n = pair.at(0).get<std::string>();
      for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (n == name) return pair.at(1).get<std::string>();
    }
    return std::nullopt;
  }
};

// Header lookup on the answer ignores case, so "CONTENT-LENGTH" finds the header. Its value equals
// the body's size, so the whole body was received. An unsent header gives a false value.
TEST_F(HttpTest, AnswersStatusHeadersAndBody) {
  auto answer = base::http::send(to("/manifests/hello-notes.json"));
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->header("content-type"), "application/json");
  EXPECT_EQ(answer->header("CONTENT-LENGTH"), std::to_string(answer->body.size()));
  EXPECT_FALSE(answer->header("x-not-sent"));
  auto manifest = base::json::parse(answer->body);
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ(manifest->value.at("name"), "Hello Notes");
}

// A 404 or 500 still comes back as a value carrying its status and body, not as an error. Only
// transport failures are errors.
TEST_F(HttpTest, AStatusOutsideSuccessIsStillAnAnswer) {
  struct Case {
    const char* path;
    long status;
    const char* body;
  };
  for (const Case& c : {Case{"/manifests/missing-app.json", 404, "no such app"},
                        Case{"/manifests/server-error.json", 500, "the catalog fell over"}}) {
    auto answer = base::http::send(to(c.path));
    ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error().text;
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
  }
}

// Four requests go to /echo: a POST with headers and a body, a PUT with an explicitly empty body,
// a POST with no body set, and a GET. A POST with a body carries no Expect header.
TEST_F(HttpTest, SendsTheMethodHeadersUserAgentAndBody) {
  auto post = to("/echo");
  post.method = "POST";
  post.headers = {{"X-Verdle", "yes"}, {"Content-Type", "application/json"}};
  post.body = R"({"text":"a comment"})";
  const auto seen = echoed(post);
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen.at("method"), "POST");
  EXPECT_EQ(seen.at("body"), R"({"text":"a comment"})");
  EXPECT_EQ(header_of(seen, "user-agent"), "verdle-test/1");
  EXPECT_EQ(header_of(seen, "x-verdle"), "yes");
  EXPECT_EQ(header_of(seen, "content-type"), "application/json");
  EXPECT_FALSE(header_of(seen, "expect"));

  // An explicitly empty body still yields "Content-Length: 0".
  auto put = to("/echo");
  put.method = "PUT";
  put.body = "";
  const auto put_seen = echoed(put);
  ASSERT_TRUE(put_seen.is_object());
  EXPECT_EQ(put_seen.at("method"), "PUT");
  EXPECT_EQ(header_of(put_seen, "content-length"), "0");

  auto bare_post = to("/echo");  // no body at all: still "Content-Length: 0", no form type
  bare_post.method = "POST";
  const auto bare_seen = echoed(bare_post);
  ASSERT_TRUE(bare_seen.is_object());
  EXPECT_EQ(bare_seen.at("method"), "POST");
  EXPECT_EQ(header_of(bare_seen, "content-length"), "0");
  EXPECT_FALSE(header_of(bare_seen, "content-type"));

  // With no method set the request is a GET, and it carries no Content-Length at all.
  const auto get_seen = echoed(to("/echo"));
  ASSERT_TRUE(get_seen.is_object());
  EXPECT_EQ(get_seen.at("method"), "GET");
  EXPECT_EQ(get_seen.at("body"), "");
  EXPECT_FALSE(header_of(get_seen, "content-length"));
}

// follow_redirects is off by default, so the 302 itself is the answer, with its Location. Once it
// is set, the answer is the final 200, and its headers hold no location.
TEST_F(HttpTest, RedirectsAreFollowedOnlyWhenAsked) {
  auto r = to("/redirect/manifests/tiny-chat.json");
  auto kept = base::http::send(r);
  ASSERT_TRUE(kept.has_value()) << kept.error().text;
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("location"), "/manifests/tiny-chat.json");

  r.follow_redirects = true;
  auto followed = base::http::send(r);
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_FALSE(followed->header("location"));
  auto manifest = base::json::parse(followed->body);
  ASSERT_TRUE(manifest.has_value()) << followed->body;
  EXPECT_EQ(manifest->value.at("name"), "Tiny Chat");
}

TEST_F(HttpTest, TheServersCertificateHoldsForBothLoopbackNames) {
  auto r = to("/manifests/word-sprout.json");
  // Reaching the same route through the other loopback name shows the certificate is accepted
  // under that name as well as under base()'s.
  r.url = service().base_named_localhost() + "/manifests/word-sprout.json";
  auto answer = base::http::send(r);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
}

// Three ways to fail before a status line: a refused connection, an untrusted certificate, and a
// head slower than a 1 s limit. Each must be an error at Stage::head with a non-empty text.
TEST_F(HttpTest, FailuresBeforeTheHeadAreTheHeadStage) {
  stand_in::DeadPort dead;
  auto refused = to("/manifests/hello-notes.json");
  refused.url = dead.base() + "/manifests/hello-notes.json";

  // The system's store does not know the stand-in's certificate.
  auto untrusted = to("/manifests/hello-notes.json");
  untrusted.ca_bundle.clear();

  // The server waits a minute before its status line.
  const auto slow = to("/manifests/slow-head.json", 1s);

  for (const Request& r : {refused, untrusted, slow}) {
    auto answer = base::http::send(r);
    // answer->status is only evaluated if the assertion fails, that is, only when there is an
    // answer to read.
    ASSERT_FALSE(answer.has_value()) << r.url << " answered " << answer->status;
    EXPECT_EQ(answer.error().stage, Stage::head) << r.url << ": " << answer.error().text;
    EXPECT_FALSE(answer.error().text.empty());
  }
}

TEST_F(HttpTest, FailuresAfterTheHeadAreTheBodyStage) {
  // Closes half way through its Content-Length; then one that waits a minute after its head
  // (the limit only has to outlast the head).
  for (const Request& r : {to("/manifests/broken-body.json"), to("/manifests/slow-body.json", 5s)}) {
    auto answer = base::http::send(r);
    ASSERT_FALSE(answer.has_value()) << r.url << " answered " << answer->status;
    EXPECT_EQ(answer.error().stage, Stage::body) << r.url << ": " << answer.error().text;
    // A body-stage error still carries the status that was already received.
    EXPECT_EQ(answer.error().status, 200) << r.url;
  }
}

// Eight threads alternate between an icon and a manifest by index parity. Each writes only its own
// slot, so the vector needs no lock, and -1 marks a transport failure. All threads are joined
// before any slot is checked.
TEST_F(HttpTest, RequestsFromManyThreadsAtOnce) {
  std::vector<long> statuses(8, 0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    threads.emplace_back([&statuses, i] {
      auto answer = base::http::send(to(i % 2 ? "/icons/tiny-chat.png" : "/manifests/pixel-garden.json"));
      statuses[i] = answer ? answer->status : -1;
    });
  }
  for (auto& t : threads) t.join();
  for (const long s : statuses) EXPECT_EQ(s, 200);
}

}  // namespace
