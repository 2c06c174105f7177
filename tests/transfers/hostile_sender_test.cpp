// The engine against media servers that misbehave on purpose over real TLS:
// one that trickles its answer to hold a worker, and one whose body of
// undeclared length is cut off without the TLS close_notify.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "app/transfers/http_transfer.h"
#include "tests/support/tls_fixtures.h"
#include "tests/transfers/local_tls.h"
#include "tests/transfers/media_host.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using namespace std::chrono_literals;
using devsupport::ResponseStream;
using devsupport::ServerRequest;
using devsupport::ServerResponse;
using devsupport::TlsServerOptions;
using devsupport::TlsTestServer;

const std::string CONTENT = testing::media_bytes(150000);
// What a trickling sender sends at once; the last 100 bytes trickle, so that
// without the floor the attempt would succeed after two seconds.
constexpr std::size_t FAST_PART = 149900;

TlsServerOptions server_options() {
  const auto& credential = testing::local_credential();
  return TlsServerOptions{.certificate_file = credential.certificate, .private_key_file = credential.private_key};
}

// The engine with a read limit (and so a floor window) of one second, where
// a trickle of the tests lasts two at least: a busy machine only makes it
// slower. Only the attempts that must run into the floor use it; the others
// get the patient engine.
HttpTransferOptions impatient_engine() {
  HttpTransferOptions options = testing::local_engine_options();
  options.timeout = std::chrono::duration<double>(1.0);
  return options;
}

// Writes `bytes`, `step` bytes every 20 ms, until done, the client gone or the server stopping.
void trickle(ResponseStream& out, std::string_view bytes, std::size_t step) {
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    if (!out.write(bytes.substr(at, step)) || out.wait_for_stop(20ms)) return;
  }
}

class HostileSenderTest : public ::testing::Test {
 protected:
  testing::ScratchFolder output;

  TransferCommand command(const TlsTestServer& server) const {
    return testing::video_command(output.path(), testing::local_url(server.port(), "/media.mp4"));
  }

  std::optional<TransferFailure> failure_of(const TlsTestServer& server,
                                            HttpTransferOptions options = impatient_engine()) {
    try {
      HttpTransfer(std::move(options)).transfer(command(server));
    } catch (const TransferFailure& failure) {
      return failure;
    }
    return std::nullopt;
  }
};

// A sender of a byte (or a few header bytes) every 20 ms never runs into the
// one-second inactivity limit; the floor ends the attempt.
TEST_F(HostileSenderTest, ATricklingSenderIsAReadTimeoutThatKeepsWhatCameFast) {
  TlsTestServer server(server_options(), [](const ServerRequest& request) {
    if (request.header("Range") != "bytes=0-") {
      // The next attempt resumes where the trickle was cut off.
      const std::size_t start = std::stoul(request.header("Range").substr(6));
      return ServerResponse{.status = 206,
                            .headers = {{"Content-Type", "video/mp4"},
                                        {"ETag", "\"v1\""},
                                        {"Content-Range", "bytes " + std::to_string(start) + "-" +
                                                              std::to_string(CONTENT.size() - 1) + "/" +
                                                              std::to_string(CONTENT.size())}},
                            .body = CONTENT.substr(start)};
    }
    return ServerResponse{.headers = {{"Content-Type", "video/mp4"},
                                      {"ETag", "\"v1\""},
                                      {"Content-Length", std::to_string(CONTENT.size())}},
                          .stream = [](ResponseStream& out) {
                            out.write(std::string_view(CONTENT).substr(0, FAST_PART));
                            trickle(out, std::string_view(CONTENT).substr(FAST_PART), 1);
                          }};
  });

  const auto failure = failure_of(server);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_EQ(failure->media_reason, MediaFailureReason::NETWORK);
  const auto partial = output / "clip.mp4.part";
  ASSERT_TRUE(testing::entry_exists(partial));
  const auto kept = std::filesystem::file_size(partial);
  EXPECT_GT(kept, 0u);

  const TransferResult result = HttpTransfer(testing::local_engine_options()).transfer(command(server));
  EXPECT_TRUE(result.resumed);
  EXPECT_EQ(testing::read_file(result.path), CONTENT);
}

// libcurl hands over header lines whole, so each line of the trickle counts
// as activity; only the floor sees how little they carry.
TEST_F(HostileSenderTest, HeaderLinesThatTrickleAreAReadTimeout) {
  TlsTestServer server(server_options(), [](const ServerRequest&) {
    return ServerResponse{.raw_stream = [](ResponseStream& out) {
      out.write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n");
      for (int line = 0; line < 100; ++line) {
        if (!out.write("X-Line-" + std::to_string(line) + ": x\r\n") || out.wait_for_stop(20ms)) return;
      }
      out.write("Content-Length: " + std::to_string(CONTENT.size()) + "\r\n\r\n" + CONTENT);
    }};
  });
  const auto failure = failure_of(server);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_FALSE(testing::entry_exists(output / "clip.mp4"));
}

// Neither Content-Length nor Content-Range and no expected size: only the
// server's close_notify shows that the body is whole.
TEST_F(HostileSenderTest, ABodyOfUndeclaredLengthIsPublishedOnlyWhenTheStreamEndedCleanly) {
  const auto undeclared = [](bool cut) {
    return ServerResponse{.raw_stream =
                              [](ResponseStream& out) {
                                out.write("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\n\r\n");
                                out.write(CONTENT);
                              },
                          .cut_without_close_notify = cut};
  };
  TlsTestServer cutting(server_options(), [&](const ServerRequest&) { return undeclared(true); });
  const auto failure = failure_of(cutting, testing::local_engine_options());
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, TransferFailureKind::TRANSIENT);
  EXPECT_TRUE(failure->preserve_partial);
  EXPECT_FALSE(testing::entry_exists(output / "clip.mp4"));

  TlsTestServer closing(server_options(), [&](const ServerRequest&) { return undeclared(false); });
  const TransferResult result = HttpTransfer(testing::local_engine_options()).transfer(command(closing));
  EXPECT_EQ(testing::read_file(result.path), CONTENT);
}

}  // namespace
}  // namespace kovra::transfers
