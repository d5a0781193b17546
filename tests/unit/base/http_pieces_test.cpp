#include <gtest/gtest.h>

#include "base/http.h"
#include "unit/base/minisign_signer.h"
#include "unit/base/service_stand_in.h"

namespace base::http {
namespace {

struct Seen {
  std::size_t bytes = 0;
  std::size_t pieces = 0;
  std::vector<std::optional<std::uint64_t>> totals;
};

std::expected<Response, Failure> get(const std::string& path, Seen& seen) {
  Request r;
  r.url = stand_in::Service::shared().base() + path;
  r.ca_bundle = stand_in::Service::shared().certificate();
  return send(r, [&](std::size_t size, std::optional<std::uint64_t> total) {
    seen.bytes += size;
    ++seen.pieces;
    seen.totals.push_back(total);
  });
}

TEST(HttpPieces, ReportsEveryPieceWithTheAnnouncedLength) {
  ASSERT_SERVICE_RUNNING();
  stand_in::Signer folder;  // only its folder: the stand-in serves installer.sh from it
  ASSERT_SIGNER_READY(folder);
  // 70000 bytes, enough for the body to come in more than one piece.
  const std::string body(70'000, 'x');  // more than one piece
  ASSERT_TRUE(base::files::write_atomic(folder.folder() / "installer.sh", body));
  const std::string at = "/launcher/installer?dir=" + folder.folder().string();

  Seen seen;
  auto answer = get(at, seen);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, body);
  EXPECT_EQ(seen.bytes, body.size());
  EXPECT_GE(seen.pieces, 1u);
  for (auto total : seen.totals) EXPECT_EQ(total, body.size());

  Seen unannounced;
  answer = get(at + "&case=no-length", unannounced);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, body);
  EXPECT_EQ(unannounced.bytes, body.size());
  // Without an announced length each piece reports no total.
  for (auto total : unannounced.totals) EXPECT_EQ(total, std::nullopt);

  // Only what the length announced is the body.
  Seen longer;
  answer = get(at + "&case=longer", longer);
  ASSERT_TRUE(answer) << answer.error().text;
  // In the "longer" case more is sent than announced; only the announced bytes are kept and
  // reported.
  EXPECT_EQ(answer->body, body);
  EXPECT_EQ(longer.bytes, body.size());
}

TEST(HttpPieces, NoPiecesOfAFailureAnswer) {
  ASSERT_SERVICE_RUNNING();
  Seen seen;
  auto answer = get("/manifests/missing-app.json", seen);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 404);
  EXPECT_FALSE(answer->body.empty());
  // A 404 still has a body, but no progress calls are made for it.
  EXPECT_EQ(seen.pieces, 0u);
}

}  // namespace
}  // namespace base::http
