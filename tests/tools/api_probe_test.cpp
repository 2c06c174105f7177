// The development probe of the API client, run as a child process.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/api/v3_envelope.h"
#include "app/domain/json.h"
#include "app/platform/tool_runner.h"
#include "tests/support/envelope_peer.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_keys.h"
#include "tests/support/tls_fixtures.h"
#include "tests/support/wait_limit.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// SetUp asserts that this binary exists, so a missing build fails each test at the start and shows
// the path.
const fs::path PROBE = fs::path(KOVRA_TEST_BINARY_DIR) / "tools" / "api_probe" / "kovra-api-probe";
// The probe gets this key id, and PrintsTheRecordsFieldsByName gives the envelope peer the same id
// with shared test key 0, so the peer can open what the probe sends.
constexpr const char* KEY_ID = "probe-key";

class ApiProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(PROBE)) << PROBE;
    // Writes the public half of shared key 0 for --public-key into this test's temporary folder.
    std::ofstream(public_key_) << testing::public_pem(testing::shared_rsa_key(0));
  }

  platform::ToolRun run(const std::string& address, std::vector<std::string> operation) {
    // Every run points both the API and the web address at the same server and trusts the run's
    // test CA bundle. The operation and its JSON argument come after these options.
    std::vector<std::string> arguments{"--base-url",   address,
                                       "--web-url",    address,
                                       "--ca-file",    testing::test_pki().ca_bundle().string(),
                                       "--public-key", public_key_.string(),
                                       "--key-id",     KEY_ID};
    arguments.insert(arguments.end(), operation.begin(), operation.end());
    return run_raw(arguments);
  }

  // Passes the arguments unchanged, for usage cases that must leave out the fixed options. The
  // child is bounded by the shared wait limit.
  static platform::ToolRun run_raw(const std::vector<std::string>& arguments) {
    return platform::run_tool(PROBE, arguments, {}, testing::WAIT_LIMIT);
  }

  // Only standard output is compared. Standard error appears only in failure messages.
  static std::string output_of(const platform::ToolRun& run) { return std::string(run.standard_output.view()); }

  testing::TemporaryFolder folder_;
  // Members are initialised in declaration order, so folder_ exists before this path is built from
  // it.
  fs::path public_key_ = folder_.path() / "public.pem";
};

TEST_F(ApiProbeTest, RefusesBadUsageWithStatus2AndPrintsNothing) {
  // Nothing in this test serves this address. Every case must still end with status 2 and print
  // nothing.
  const std::string address = "https://127.0.0.1:9";
  // The cases are: no operation, an unknown one, a missing argument, a credential of the wrong
  // type, an extra member, a non-object, malformed JSON, a trailing argument, a short machine
  // digest, and an exchange_relay call with a 64-character digest that the probe also refuses.
  const std::vector<std::vector<std::string>> operations{
      {},
      {"sing"},
      {"logout"},  // a required argument is missing
      {"logout", R"({"credential": 5})"},
      {"logout", R"({"credential": "t", "extra": 1})"},
      {"logout", R"(["t"])"},
      {"logout", "{"},
      {"logout", R"({"credential": "t"})", "more"},
      {"bootstrap", R"({"machine_digest": "short", "client_version": "V2.3"})"},
      {"exchange_relay", R"({"analysis_request_id": "x", "candidate_id": "c", "handle": "h",
                              "machine_digest": ")" +
                             std::string(64, 'a') + R"(", "failure_reason": "network"})"},
  };
  for (const auto& operation : operations) {
    const platform::ToolRun result = run(address, operation);
    EXPECT_EQ(result.exit_status, 2) << (operation.empty() ? "(none)" : operation.front());
    EXPECT_EQ(output_of(result), "");
  }
  // Without the fixed options, an empty argument list and a lone base URL with an operation are
  // usage errors too.
  EXPECT_EQ(run_raw({}).exit_status, 2);
  EXPECT_EQ(run_raw({"--base-url", address, "announcement"}).exit_status, 2);
}

TEST_F(ApiProbeTest, ReportsAnUnreachableServerAsAnUnstableNetwork) {
  testing::TlsTestServer server(testing::localhost_server_options(),
                                [](const testing::ServerRequest&) { return testing::ServerResponse{}; });
  // The port is read while the server runs, and the server is then stopped, so the address names a
  // port with nothing listening.
  const std::string address = "https://127.0.0.1:" + std::to_string(server.port());
  server.stop();
  const platform::ToolRun result = run(address, {"logout", R"({"credential": "token"})"});
  // A network failure still completes the probe run: status 0 and a JSON line whose ok is false,
  // unlike the status 2 of usage errors.
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(output_of(result), "{\"ok\":false,\"error_code\":\"NETWORK_UNSTABLE\"}\n");
}

TEST_F(ApiProbeTest, PrintsTheRecordsFieldsByName) {
  const testing::EnvelopePeer peer({{KEY_ID, testing::shared_rsa_key(0)}});
  // The handler opens the probe's sealed request with the peer, answers with a fixed bootstrap
  // record, seals that answer for the same request, and copies the sealed headers into the
  // response.
  testing::TlsTestServer server(testing::localhost_server_options(), [&](const testing::ServerRequest& request) {
    HttpHeaders headers;
    for (const auto& [name, value] : request.headers) headers.add(name, value);
    const testing::PeerRequest opened = peer.open_request(request.target, headers, request.body);
    Json answer = json::parse_strict(R"({"server_time": "2024-05-01T09:00:00Z",
        "account": {"signed_in": false, "display_email": "", "subject_id": ""},
        "entitlement": {"mode": "none", "active": false, "expires_at": null},
        "schema_version": 3,
        "display_quota": {"scope": "subscriber_daily", "limit": 3, "used": 1, "remaining": 2, "resets_at": null},
        "permanent_quota": {"scope": "none", "limit": 0, "used": 0, "remaining": 0, "resets_at": null},
        "links": {"user_center": "https://127.0.0.1/u", "purchase": "https://127.0.0.1/p",
                  "renew": "https://127.0.0.1/r"}})");
    const testing::SealedAnswer sealed =
        peer.seal_answer(opened, peer.answer_to(opened, 200, answer, system_clock_ms()));
    testing::ServerResponse response{.body = sealed.raw};
    for (const auto& [name, value] : sealed.headers) response.headers.emplace_back(name, value);
    return response;
  });
  const std::string address = "https://127.0.0.1:" + std::to_string(server.port());
  const platform::ToolRun result =
      run(address, {"bootstrap", R"({"machine_digest": ")" + std::string(64, 'a') + R"(", "client_version": "V2.3"})"});
  ASSERT_EQ(result.exit_status, 0) << result.standard_error;
  const std::string output = output_of(result);
  ASSERT_TRUE(output.ends_with("\n"));
  // The output is a single JSON line, so the trailing newline is removed before strict parsing.
  const Json line = json::parse_strict(output.substr(0, output.size() - 1));
  ASSERT_EQ(line.at("ok"), true) << output;
  EXPECT_EQ(line.at("ok"), true);
  const Json& snapshot = line.at("result");
  EXPECT_EQ(snapshot.at("signed_in"), false);
  // The probe rewrites the server's Z suffix as an explicit +00:00 offset.
  EXPECT_EQ(snapshot.at("server_time"), "2024-05-01T09:00:00+00:00");
  EXPECT_EQ(snapshot.at("entitlement").at("mode"), "none");
  // The record's display_quota is printed under quota: remaining 2 and a null resets_at come
  // through unchanged.
  EXPECT_EQ(snapshot.at("quota").at("remaining"), 2);
  EXPECT_EQ(snapshot.at("quota").at("resets_at"), nullptr);
  EXPECT_EQ(snapshot.at("links").at("renew"), "https://127.0.0.1/r");
  EXPECT_EQ(snapshot.at("subject_id"), "");
}

}  // namespace
}  // namespace kovra
