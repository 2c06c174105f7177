// The engine over real TLS connections to the test server: certificate
// checks against the host name, TLS 1.2 media hosts, cookies that never
// travel to the next hop, and the relay endpoint's protocol.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "app/transfers/http_transfer.h"
#include "tests/support/tls_fixtures.h"
#include "tests/transfers/local_tls.h"
#include "tests/transfers/media_host.h"
#include "tests/transfers/relay_server.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using devsupport::ServerRequest;
using devsupport::ServerResponse;
using devsupport::TlsServerOptions;
using devsupport::TlsTestServer;
using testing::local_url;
using testing::read_file;

// The shared 200000-byte body. The tests check every delivered file against it, and the resume
// test cuts it at byte 70000.
const std::string CONTENT = testing::media_bytes(200000);

// Any handler that should deliver the whole body returns this reply: the full body with a
// video/mp4 Content-Type.
ServerResponse media_answer() { return ServerResponse{.headers = {{"Content-Type", "video/mp4"}}, .body = CONTENT}; }

// The server accepts only TLS 1.3 unless the caller passes other protocols. Only the TLS 1.2 test
// does that.
TlsServerOptions server_options(const devsupport::ServerCredentialFiles& credential,
                                devsupport::TlsProtocols protocols = devsupport::TlsProtocols::TLS_1_3_ONLY) {
  return TlsServerOptions{
      .certificate_file = credential.certificate, .private_key_file = credential.private_key, .protocols = protocols};
}

class TlsTransferTest : public ::testing::Test {
 protected:
  testing::ScratchFolder output;

  // Builds a video command that writes into this test's scratch folder, for a local URL on the
  // given port. The path defaults to /media.mp4.
  TransferCommand command(std::uint16_t port, std::string_view path = "/media.mp4") const {
    return testing::video_command(output.path(), local_url(port, path));
  }

  // Runs one transfer on a fresh engine and returns the TransferFailure it threw, or nullopt if it
  // succeeded. Any other exception propagates and fails the test.
  std::optional<TransferFailure> failure_of(const TransferCommand& command,
                                            HttpTransferOptions options = testing::local_engine_options()) {
    try {
      HttpTransfer(std::move(options)).transfer(command);
    } catch (const TransferFailure& failure) {
      return failure;
    }
    return std::nullopt;
  }
};

// Two credentials are tried: one that is untrusted and one issued for the wrong host. Each must
// fail as UNSAFE and keep the partial. The handler must also never run, so the refusal happens
// before any HTTP request reaches the server.
TEST_F(TlsTransferTest, ACertificateThatFailsVerificationIsUnsafeAndKeepsThePartial) {
  for (const auto* credential : {&kovra::testing::test_pki().untrusted(), &kovra::testing::test_pki().wrong_host()}) {
    TlsTestServer server(server_options(*credential), [](const ServerRequest&) { return media_answer(); });
    const auto failure = failure_of(command(server.port()));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, TransferFailureKind::UNSAFE);
    EXPECT_TRUE(failure->preserve_partial);
    EXPECT_EQ(server.requests_handled(), 0u);
  }
}

// The server speaks only TLS 1.2, and the same engine options must still fetch the body intact.
TEST_F(TlsTransferTest, AMediaHostMayStillSpeakTls12) {
  TlsTestServer server(server_options(testing::local_credential(), devsupport::TlsProtocols::TLS_1_2_ONLY),
                       [](const ServerRequest&) { return media_answer(); });
  const TransferResult result = HttpTransfer(testing::local_engine_options()).transfer(command(server.port()));
  EXPECT_EQ(read_file(result.path), CONTENT);
}

// /start answers 302 with a Set-Cookie header. The media request must come in on a second
// connection (two accepted in all) and carry no Cookie. It must also send Connection: close and a
// Host made of the local media host name and the port.
TEST_F(TlsTransferTest, EveryHopIsANewConnectionAndNoCookieTravelsOn) {
  std::mutex mutex;
  std::vector<ServerRequest> media_requests;
  TlsTestServer server(server_options(testing::local_credential()), [&](const ServerRequest& request) {
    if (request.target == "/start") {
      return ServerResponse{.status = 302,
                            .headers = {{"Location", "/media.mp4"}, {"Set-Cookie", "session=abc; Path=/"}}};
    }
    // The handler may run on a server thread while the test reads media_requests afterwards, so
    // each push is guarded.
    std::lock_guard lock(mutex);
    media_requests.push_back(request);
    return media_answer();
  });
  const TransferResult result =
      HttpTransfer(testing::local_engine_options()).transfer(command(server.port(), "/start"));
  EXPECT_EQ(read_file(result.path), CONTENT);
  EXPECT_EQ(server.connections_accepted(), 2u);
  ASSERT_EQ(media_requests.size(), 1u);
  EXPECT_EQ(media_requests[0].header("Cookie"), "");
  EXPECT_EQ(media_requests[0].header("Connection"), "close");
  EXPECT_EQ(media_requests[0].header("Host"),
            std::string(testing::LOCAL_MEDIA_HOST) + ":" + std::to_string(server.port()));
}

TEST_F(TlsTransferTest, AClosedConnectionMidBodyIsTransientAndTheNextAttemptResumes) {
  // Atomic because the handler runs on the server's side. The first call takes the truncated path
  // and each later call takes the ranged one.
  std::atomic<int> requests{0};
  TlsTestServer server(server_options(testing::local_credential()), [&](const ServerRequest& request) {
    if (++requests == 1) {
      // Declares the whole file, sends a third of it, and goes away.
      return ServerResponse{.headers = {{"Content-Type", "video/mp4"},
                                        {"ETag", "\"v1\""},
                                        {"Content-Length", std::to_string(CONTENT.size())}},
                            .stream = [](devsupport::ResponseStream& out) { out.write(CONTENT.substr(0, 70000)); }};
    }
    // The resumed request must be conditional on the ETag from the first response.
    EXPECT_EQ(request.header("If-Range"), "\"v1\"");
    // Range is "bytes=N-", and substr(6) skips "bytes=" so that stoull stops at the dash. For
    // example, "bytes=70000-" gives 70000.
    const std::size_t start = std::stoull(request.header("Range").substr(6));
    // For start 70000 this sends "bytes 70000-199999/200000" and the last 130000 bytes.
    return ServerResponse{
        .status = 206,
        .headers = {{"Content-Type", "video/mp4"},
                    {"ETag", "\"v1\""},
                    {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(CONTENT.size() - 1) +
                                          "/" + std::to_string(CONTENT.size())}},
        .body = CONTENT.substr(start)};
  });
  // The connection closes after 70000 of the declared 200000 bytes. The first attempt must then
  // fail as TRANSIENT with a NETWORK reason and keep its partial.
  const auto failure = failure_of(command(server.port()));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_EQ(failure->media_reason, MediaFailureReason::NETWORK);

  // The same command run again finds the kept partial, asks for the rest, and must report a
  // resume.
  const TransferResult result = HttpTransfer(testing::local_engine_options()).transfer(command(server.port()));
  EXPECT_TRUE(result.resumed);
  EXPECT_EQ(read_file(result.path), CONTENT);
}

// Adds a RelayServer that serves CONTENT. Its engine options point relay_endpoint at the relay.
// Its commands fetch the relay URL in relay_original mode, with a token, a 64-character source
// binding and the checkpoint stem task_relay. That stem is why the partial is task_relay.mp4.part.
class RelayEndpointTest : public TlsTransferTest {
 protected:
  testing::RelayServer relay{CONTENT};

  HttpTransferOptions options() const {
    HttpTransferOptions options = testing::local_engine_options();
    options.relay_endpoint = relay.url();
    return options;
  }

  TransferCommand relay_command(const std::string& token) const {
    TransferCommand command = testing::video_command(output.path(), relay.url());
    command.delivery_mode = std::string(DELIVERY_RELAY_ORIGINAL);
    command.relay_token = RelayToken(token);
    command.source_binding = std::string(64, 'b');
    command.checkpoint_stem = "task_relay";
    return command;
  }
};

TEST_F(RelayEndpointTest, DownloadsWithTheBearerTokenAndResumesAgainstTheRelaysEntityTag) {
  TransferCommand interrupted = relay_command(testing::GOOD_RELAY_TOKEN);
  std::int64_t received = 0;
  // Progress stores the latest byte count. The control callback runs at each control check and
  // throws TRANSIENT once any bytes have arrived, which stops the first attempt midway.
  interrupted.progress = [&](std::int64_t done, std::int64_t) { received = done; };
  interrupted.control = [&] {
    if (received > 0) throw TransferFailure(TransferFailureKind::TRANSIENT);
  };
  const auto failure = failure_of(interrupted, options());
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->preserve_partial);  // every relay failure keeps the partial
  // The checkpoint record kept beside the partial must bind to the relay's resource and name the
  // relay delivery mode.
  const TransferCheckpoint record = read_checkpoint(output / "task_relay.mp4.part");
  EXPECT_EQ(record.resource_binding, relay.binding());
  EXPECT_EQ(record.delivery_mode, "relay_original");

  const TransferResult result = HttpTransfer(options()).transfer(relay_command(testing::GOOD_RELAY_TOKEN));
  EXPECT_TRUE(result.resumed);
  EXPECT_EQ(read_file(result.path), CONTENT);
  const auto requests = relay.requests();
  // Exactly two relay requests: the interrupted one and the resume.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Authorization"), std::string("Bearer ") + testing::GOOD_RELAY_TOKEN);
  EXPECT_EQ(requests[1].header("If-Range"), "\"relay-v1\"");
  // The resume asks from the last reported progress value. For example, received 16384 gives
  // "bytes=16384-".
  EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(received) + "-");
}

TEST_F(RelayEndpointTest, TurnsTheRelaysRefusalsIntoTheirFailures) {
  // Each token makes the relay refuse in its own way. A row gives the expected failure kind,
  // account error and token-expiry flag.
  const struct {
    const char* token;
    TransferFailureKind kind;
    std::optional<ErrorCode> account_error;
    bool token_expired;
  } cases[] = {
      {"wrong.token", TransferFailureKind::AUTHORIZATION, ErrorCode::AUTH_REQUIRED, false},
      {"disabled.token", TransferFailureKind::AUTHORIZATION, ErrorCode::ACCOUNT_DISABLED, false},
      {"expired.token", TransferFailureKind::AUTHORIZATION, std::nullopt, true},
      {"busy.token", TransferFailureKind::TRANSIENT, std::nullopt, false},
      {"down.token", TransferFailureKind::TRANSIENT, std::nullopt, false},
      {"gone.token", TransferFailureKind::UNAVAILABLE, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto failure = failure_of(relay_command(c.token), options());
    ASSERT_TRUE(failure) << c.token;
    EXPECT_EQ(failure->kind, c.kind) << c.token;
    EXPECT_TRUE(failure->preserve_partial) << c.token;
    EXPECT_EQ(failure->account_error, c.account_error) << c.token;
    EXPECT_EQ(failure->relay_token_expired, c.token_expired) << c.token;
  }
  // Each refusal keeps the partial, yet none wrote anything, so the folder must still be empty.
  EXPECT_TRUE(std::filesystem::is_empty(output.path()));
}

}  // namespace
}  // namespace kovra::transfers
