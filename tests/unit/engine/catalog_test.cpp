/*
 * Tests the catalog client against one shared local HTTPS service: the app id rule, how manifest
 * and icon addresses are built, fetching manifests and the exact sentence for each failure,
 * decoding icons into RGBA pixels, and the task form of the fetch run on a runtime pool. Tests on
 * CatalogTest need the service running and pass its certificate explicitly, because a fetch
 * without it fails as if the catalog could not be reached. The id check comes before any request,
 * so a bad id never touches the network.
 */
#include "engine/catalog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "unit/base/service_stand_in.h"

namespace {

using base::json::Value;
using namespace std::chrono_literals;

// Every test shares the single instance from Service::shared().
stand_in::Service& service() { return stand_in::Service::shared(); }

class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_SERVICE_RUNNING(); }

  static engine::Manifest manifest(std::string_view id) {
    // Passes the service's certificate. AnUnreachableCatalogIsNamedByItsAddress shows the same
    // fetch failing without it.
    return engine::fetch_manifest(service().base(), id, service().certificate());
  }
};

// Accepted ids are non-empty and use only lowercase ASCII letters, digits and "-", in any
// position. Uppercase, "_", ".", "/", spaces and non-ASCII letters are refused.
TEST(CatalogIds, TheIdRule) {
  for (const char* id : {"hello-notes", "a", "4ever", "-dash", "0", "abc-123-"}) EXPECT_TRUE(engine::is_app_id(id)) << id;
  for (const char* id : {"", "Hello", "hello_notes", "hello.notes", "a/b", "a b", "caf\xc3\xa9", "../x", "x?y"}) {
    EXPECT_FALSE(engine::is_app_id(id)) << id;
  }
}

TEST(CatalogIds, ABadIdIsRefusedBeforeAnyRequest) {
  // Nothing answers there: a request would be told the catalog cannot be reached.
  stand_in::DeadPort dead;
  for (const char* id : {"Hello", "hello_notes", "hello.notes", "a/b", ""}) {
    auto m = engine::fetch_manifest(dead.base(), id);
    ASSERT_FALSE(m.has_value()) << id;
    // An empty id gives the sentence " is not an app id.", starting with a space.
    EXPECT_EQ(m.error(), std::string(id) + " is not an app id.");
  }
}

TEST(CatalogIds, ManifestAddress) {
  // The address is base + "/manifests/" + id + ".json".
  EXPECT_EQ(engine::manifest_address("https://verdle.example", "tiny-chat"),
            "https://verdle.example/manifests/tiny-chat.json");
}

// Any JSON is accepted as a manifest, even null. Its shape is not checked when it is fetched.
TEST_F(CatalogTest, AManifestIsWhateverJsonTheServiceAnswers) {
  auto hello = manifest("hello-notes");
  ASSERT_TRUE(hello.has_value()) << hello.error();
  EXPECT_EQ(hello->at("name"), "Hello Notes");
  EXPECT_EQ(engine::icon_text(*hello), "/icons/hello-notes.png");

  auto null_body = manifest("null-body");
  ASSERT_TRUE(null_body.has_value()) << null_body.error();
  EXPECT_TRUE(null_body->is_null());
}

// A 404 and a 500 both read as "no entry", with the code in brackets. A body that is not JSON
// (HTML or broken text) is "not readable".
TEST_F(CatalogTest, EveryFailureHasItsSentence) {
  struct Case {
    const char* id;
    const char* sentence;
  };
  for (const Case& c : {
           // A leading digit or "-" passes the rule and reaches the service.
           Case{"4ever", "The catalog has no entry for 4ever (404)."},
           Case{"-dash", "The catalog has no entry for -dash (404)."},
           Case{"missing-app", "The catalog has no entry for missing-app (404)."},
           Case{"server-error", "The catalog has no entry for server-error (500)."},
           Case{"html-body", "The catalog entry for html-body is not readable."},
           Case{"broken-body", "The catalog entry for broken-body is not readable."},
       }) {
    auto m = manifest(c.id);
    ASSERT_FALSE(m.has_value()) << c.id;
    EXPECT_EQ(m.error(), c.sentence);
  }
}

// A refused connection and a certificate the trust store rejects both produce the same sentence,
// which names the base.
TEST_F(CatalogTest, AnUnreachableCatalogIsNamedByItsAddress) {
  stand_in::DeadPort dead;
  auto refused = engine::fetch_manifest(dead.base(), "hello-notes", service().certificate());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The catalog at " + dead.base() + " could not be reached. Check this computer's network.");

  // A certificate the trust store does not know fails before the head too.
  auto untrusted = engine::fetch_manifest(service().base(), "hello-notes");
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error(),
            "The catalog at " + service().base() + " could not be reached. Check this computer's network.");
}

TEST(CatalogIcons, IconAddress) {
  struct Case {
    const char* text;
    const char* address;
  };
  for (const Case& c : {
           Case{"/icons/a.png", "https://verdle.example/icons/a.png"},
           Case{"x", "https://verdle.examplex"},
           Case{".evil.example/a.png", "https://verdle.example.evil.example/a.png"},
           Case{"", "https://verdle.example"},
           Case{"https://cdn.example/a.png", "https://cdn.example/a.png"},
           Case{"http://plain.example/a.png", "http://plain.example/a.png"},
           Case{"http", "http"},
           Case{"htt", "https://verdle.examplehtt"},
           Case{"HTTPS://cdn.example/a.png", "https://verdle.exampleHTTPS://cdn.example/a.png"},
       }) {
    EXPECT_EQ(engine::icon_address("https://verdle.example", c.text), c.address) << c.text;
  }
}

// Only a string at media.icon counts. A manifest that is not an object, has no media, has a
// non-object media, or has a non-string icon gives nothing.
TEST(CatalogIcons, IconText) {
  EXPECT_EQ(engine::icon_text(Value::parse(R"({"media":{"icon":"/i.png","header":"/h.png"}})")), "/i.png");
  for (const char* m : {"null", "[]", R"({"name":"x"})", R"({"media":"/i.png"})", R"({"media":{"icon":5}})",
                        R"({"media":{"header":"/h.png"}})", R"({"icon":"/i.png"})"}) {
    EXPECT_FALSE(engine::icon_text(Value::parse(m))) << m;
  }
}

// A 16×16 icon is 16 * 16 * 4 = 1024 bytes, four per pixel. Pixel (8, 8) starts at byte (8 * 16 +
// 8) * 4 = 544.
TEST_F(CatalogTest, AnAppsIconComesAsRgbaAtItsOwnSize) {
  auto icon = engine::fetch_app_icon(service().base(), "tiny-chat", service().certificate());
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->width, 16u);
  EXPECT_EQ(icon->height, 16u);
  ASSERT_EQ(icon->pixels.size(), 16u * 16u * 4u);
  auto pixel = [&](std::size_t x, std::size_t y) {
    const std::size_t at = (y * 16 + x) * 4;
    return std::vector<int>(icon->pixels.begin() + static_cast<std::ptrdiff_t>(at),
                            icon->pixels.begin() + static_cast<std::ptrdiff_t>(at + 4));
  };
  EXPECT_EQ(pixel(8, 8), (std::vector<int>{0x2f, 0x6f, 0xc4, 255}));  // the disc
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));             // the clear corner
}

TEST_F(CatalogTest, AnAbsoluteIconAddressIsFetchedAsItIs) {
  // The base names nothing; the icon's own address names the stand-in.
  stand_in::DeadPort dead;
  const Value manifest = {{"media", {{"icon", service().base_named_localhost() + "/icons/word-sprout.png"}}}};
  // The icon address is absolute, so it is fetched directly and the dead base is never used.
  auto icon = engine::fetch_icon(dead.base(), manifest, service().certificate());
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(icon->width, 16u);
}

TEST_F(CatalogTest, AnIconThatCannotBeHadIsAnError) {
  // These manifests have no media, an icon that is not PNG, no catalog entry, or a null body. All
  // of them end as an error and none throws.
  for (const char* id : {"no-media", "not-png", "missing-app", "null-body"}) {
    auto icon = engine::fetch_app_icon(service().base(), id, service().certificate());
    EXPECT_FALSE(icon.has_value()) << id;
  }
  const Value icon_missing = {{"media", {{"icon", "/icons/missing-app.png"}}}};
  EXPECT_FALSE(engine::fetch_icon(service().base(), icon_missing, service().certificate()).has_value());
  // A successful answer that is not a picture.
  const Value manifest_as_icon = {{"media", {{"icon", "/manifests/hello-notes.json"}}}};
  EXPECT_FALSE(engine::fetch_icon(service().base(), manifest_as_icon, service().certificate()).has_value());
}

// The command's path: the fetch on the blocking pool, awaited by a task.
TEST_F(CatalogTest, TheManifestTaskRunsTheFetchOnThePool) {
  // Two worker threads. run returns only once the promise is set; the check fails if no answer
  // comes within 120 s.
  base::tasks::Runtime runtime(2);
  auto run = [&](std::string id) {
    std::promise<engine::Manifest> done;
    auto answer = done.get_future();
    // The id is moved into the coroutine, so it owns its copy. The promise is taken by reference,
    // which holds only because run waits on the future before done goes out of scope.
    runtime.spawn([](base::tasks::Runtime& rt, std::string i, std::promise<engine::Manifest>& p) -> base::tasks::Task<void> {
      p.set_value(co_await engine::manifest_task(rt, service().base(), std::move(i), service().certificate()));
    }(runtime, std::move(id), done));
    EXPECT_EQ(answer.wait_for(120s), std::future_status::ready);
    return answer.get();
  };
  auto short_id = run("tiny-chat");
  ASSERT_TRUE(short_id.has_value()) << short_id.error();
  EXPECT_EQ(short_id->at("name"), "Tiny Chat");
  // Through the task path, the id rule still refuses the id before any fetch.
  auto refused = run("Tiny");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Tiny is not an app id.");
  auto missing = run("a-rather-long-app-id-that-is-not-in-the-catalog");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "The catalog has no entry for a-rather-long-app-id-that-is-not-in-the-catalog (404).");
}

}  // namespace
