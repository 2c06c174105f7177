// What the API client learns of the service's reachability from its sealed
// exchanges: a host that cannot be reached (its name, its connection, a time
// limit) makes it unreachable, any answer (a refusal and a gateway page
// included) reachable again, and other failures leave it as it was. The
// listener hears each change once.

#include <gtest/gtest.h>

#include "app/api/service_reachability.h"
#include "tests/api/backend_fixture.h"

namespace kovra {
namespace {

using testing::ANALYSIS_ID;
using testing::BackendTest;
using testing::CLIENT_VERSION;

class ServiceReachabilityTest : public BackendTest {
 protected:
  std::shared_ptr<ServiceReachability> reachability = std::make_shared<ServiceReachability>();
  std::vector<bool> heard;
  KovraApiClient client{ApiSettings(options()),
                        {.transport = backend_.transport(),
                         .clock_ms = [this] { return clock_ms_.load(); },
                         .reachability = reachability}};

  void SetUp() override {
    reachability->set_listener([this](bool reachable) { heard.push_back(reachable); });
  }

  void analyze() {
    try {
      client.analyze(ANALYSIS_ID, digest_, "https://v.example/1", CLIENT_VERSION, &credential_);
    } catch (const std::exception&) {
      // Only what the exchange taught the client counts here.
    }
  }
  void fail_with(HttpFailureKind kind) {
    backend_.respond_raw([kind](const HttpRequest&) -> InProcessAnswer { throw HttpTransportError(kind); });
    analyze();
  }
  void answer_with_gateway_page() {
    backend_.respond_raw([](const HttpRequest&) { return InProcessAnswer{.status = 502}; });
    analyze();
  }
};

TEST_F(ServiceReachabilityTest, OnlyAHostOutOfReachMakesItUnreachableAndAnyAnswerEndsThat) {
  const std::vector<std::pair<HttpFailureKind, bool>> cases{
      {HttpFailureKind::NAME_RESOLUTION, false},   {HttpFailureKind::CONNECT_FAILED, false},
      {HttpFailureKind::CONNECT_TIMEOUT, false},   {HttpFailureKind::WRITE_TIMEOUT, false},
      {HttpFailureKind::READ_TIMEOUT, false},      {HttpFailureKind::POOL_TIMEOUT, false},
      {HttpFailureKind::TLS_HANDSHAKE, true},      {HttpFailureKind::CERTIFICATE_VERIFICATION, true},
      {HttpFailureKind::TLS_CONFIGURATION, true},  {HttpFailureKind::CONNECTION_CLOSED, true},
      {HttpFailureKind::PROTOCOL, true},           {HttpFailureKind::CONTENT_DECODING, true},
      {HttpFailureKind::UNSUPPORTED_URL, true},    {HttpFailureKind::CANCELLED, true},
      {HttpFailureKind::OTHER, true},
  };
  for (const auto& [kind, reachable] : cases) {
    answer_with_gateway_page();
    ASSERT_TRUE(reachability->reachable());
    fail_with(kind);
    EXPECT_EQ(reachability->reachable(), reachable) << to_text(kind);
  }
  // Six times out of reach and back, each change heard once.
  EXPECT_EQ(heard.size(), 12u);
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], i % 2 == 1) << i;
}

TEST_F(ServiceReachabilityTest, ARefusalOfTheBackendIsAnAnswer) {
  fail_with(HttpFailureKind::CONNECT_FAILED);
  ASSERT_FALSE(reachability->reachable());
  answer_with(401, testing::json_of(R"({"code": "AUTH_REQUIRED"})"));
  analyze();
  EXPECT_TRUE(reachability->reachable());
  // A listener replaced is never called again.
  reachability->set_listener({});
  fail_with(HttpFailureKind::CONNECT_FAILED);
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace kovra
