// Redirects over real loopback HTTP: the user's own computer may redirect within itself, and
// no start may send the app to a multicast address; the refusal is said in words.
#include <gtest/gtest.h>

#include "app/services/webcam_service.h"
#include "app/utils/download_errors.h"
#include "tests/fixtures/http_test_server.h"
#include "tests/fixtures/image_fixtures.h"
#include "tests/support/test_support.h"

namespace quorvel {
namespace {

TEST(RedirectPolicy, ALoopbackStartFollowsItsLoopbackRedirectsButNotOneToMulticast) {
  testing::HttpTestServer server;
  const std::string picture = testing::makeJpeg(64, 48).toStdString();
  server.get("/cam.jpg",
             [picture](const httplib::Request&, httplib::Response& res) { res.set_content(picture, "image/jpeg"); });
  const auto redirectTo = [&](const std::string& path, const std::string& target) {
    server.get(path, [target](const httplib::Request&, httplib::Response& res) { res.set_redirect(target); });
  };
  // By name: "localhost" resolves to this computer, as the start does.
  redirectTo("/local", "http://localhost:" + std::to_string(server.port()) + "/cam.jpg");
  redirectTo("/multicast", "http://224.0.0.1/cam.jpg");
  redirectTo("/chain", "/multicast");

  const auto fetch = [&](const std::string& path) {
    return testing::runTask(WebcamService::fetch(Webcam{QStringLiteral("Cam"), server.url(path)}));
  };
  const auto local = fetch("/local");
  EXPECT_EQ(local.kind, WebcamService::Fetched::Kind::picture);
  EXPECT_EQ(server.requestCount("/cam.jpg"), 1);
  for (const char* path : {"/multicast", "/chain"}) {
    const auto refused = fetch(path);
    EXPECT_EQ(refused.kind, WebcamService::Fetched::Kind::failed) << path;
    EXPECT_EQ(downloadFailureWords(refused.failure),
              QStringLiteral("the camera redirected to a multicast or broadcast address, which is not followed"))
        << path;
  }
}

}  // namespace
}  // namespace quorvel
