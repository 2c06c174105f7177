// Building and closing KovraApiClient.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <type_traits>

#include "tests/api/backend_fixture.h"

namespace kovra {
namespace {

using testing::BackendTest;
using testing::CLIENT_VERSION;
using testing::json_of;

// Only the in-process transport can stand in for the network, and nothing
// can derive from it to smuggle a network transport in.
static_assert(std::is_same_v<decltype(KovraApiClient::Options::transport), std::optional<InProcessTransport>>);
// Together with the assertion above, the options' transport slot can only ever hold an
// InProcessTransport itself, never a subclass of it.
static_assert(std::is_final_v<InProcessTransport>);

// Adds nothing to BackendTest. Each test uses that fixture's backend_, its options() and
// make_client(), and its ready-made client_ and credential_.
class LifecycleTest : public BackendTest {};

TEST_F(LifecycleTest, BuildingSendsNothingAndLearnsNothing) {
  // A fresh client built from the fixture's settings; only the state checked right after
  // construction matters here.
  auto client = make_client(options());
  // No request reaches the in-process backend at construction. The quota schema version and the
  // error-policy opt-in are still unset, so both must come from later answers.
  EXPECT_EQ(backend_.request_count(), 0u);
  EXPECT_FALSE(client.quota_schema_version().has_value());
  EXPECT_FALSE(client.error_policy_enabled());
}

TEST_F(LifecycleTest, ItsTextShowsTheApiHostAlone) {
  auto settings = options();
  // The host has upper-case letters, a port and a trailing slash, and the timeout is non-default.
  // The expected text keeps only the lower-cased host, so scheme, port, path and timeout never
  // show.
  settings.base_url = "https://API.Kovra.Test:8443/";
  settings.timeout_seconds = 3.5;
  auto client = make_client(settings);
  EXPECT_EQ(client.repr(), "KovraApiClient(host='api.kovra.test')");
  std::ostringstream out;
  // Streaming the client must give exactly the same text as repr().
  out << client;
  EXPECT_EQ(out.str(), client.repr());
}

TEST_F(LifecycleTest, UnusableKeysOrTrustRefuseTheClient) {
  // Builds a client from one altered copy of the valid settings and returns the outcome text, so
  // each case below varies a single setting.
  const auto building = [&](ApiSettings::Options settings) {
    return testing::outcome([&] { make_client(std::move(settings)); });
  };
  auto missing_key = options();
  (*missing_key.public_key_paths)[1].path = keys_.current().parent_path() / "absent.pem";
  // The second key slot names a file that does not exist.
  EXPECT_EQ(building(missing_key), "CONFIGURATION_ERROR");

  auto same_key_twice = options();
  (*same_key_twice.public_key_paths)[1].path = keys_.current();
  // Both key slots name the same current key file, which is refused like a missing one.
  EXPECT_EQ(building(same_key_twice), "CONFIGURATION_ERROR");

  testing::TemporaryFolder folder;
  const auto weak = folder.path() / "weak.pem";
  // A freshly generated 2048-bit RSA public key, written as PEM, stands in the first slot. The
  // expected refusal shows that this key size is rejected.
  std::ofstream(weak) << testing::public_pem(testing::generate_rsa_key(2048));
  auto weak_key = options();
  (*weak_key.public_key_paths)[0].path = weak;
  EXPECT_EQ(building(weak_key), "CONFIGURATION_ERROR");

  auto no_bundle = options();
  no_bundle.ca_bundle_path = folder.path() / "absent-bundle.pem";
  // A CA bundle path that does not exist also fails at construction, not at the first request.
  EXPECT_EQ(building(no_bundle), "CONFIGURATION_ERROR");
  // None of the refused constructions sent anything to the backend.
  EXPECT_EQ(backend_.request_count(), 0u);
}

TEST_F(LifecycleTest, AClosedClientRefusesEveryOperationWithoutAClientError) {
  // Only this first logout reaches the backend. The second close() must not throw, so closing is
  // repeatable.
  answer_ok(json_of(R"({"revoked": true})"));
  client_->logout(credential_);
  client_->close();
  client_->close();
  EXPECT_THROW(client_->logout(credential_), HttpClientClosed);
  EXPECT_THROW(client_->announcement(), HttpClientClosed);
  EXPECT_THROW(client_->bootstrap(digest_, CLIENT_VERSION), HttpClientClosed);
  // An argument refusal still comes first: nothing would be sent anyway.
  EXPECT_THROW(client_->bootstrap(digest_, ""), ProtocolError);
  // The single request counted is the logout made before closing; the refused calls after close()
  // sent nothing.
  EXPECT_EQ(backend_.request_count(), 1u);
}

}  // namespace
}  // namespace kovra
