// Transfers write nothing to the program's log or to standard error: no
// address, host name or relay token, whatever happens.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QtGlobal>
#include <cstdio>
#include <string>

#include "app/transfers/http_transfer.h"
#include "tests/support/log_capture.h"
#include "tests/support/tls_fixtures.h"
#include "tests/transfers/local_tls.h"
#include "tests/transfers/media_host.h"
#include "tests/transfers/relay_server.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

// Collects what the process writes to standard error while alive.
class StandardErrorCapture {
 public:
  // The original standard error descriptor is duplicated first so it can be put back. Flushing
  // before dup2 sends text already buffered to the real stream, not into the capture.
  StandardErrorCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StandardErrorCapture() {
    // Restores first, so the real standard error is back before the temporary file closes, even
    // when finish() was never called.
    restore();
    if (file_) std::fclose(file_);
  }

  // Everything captured; capturing ends here.
  std::string finish() {
    // Ends the redirect before reading, so later writes go to the real stream. The rewind is
    // needed because the shared descriptor's position is at the end of what was written.
    restore();
    std::string text;
    std::rewind(file_);
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, file_)) text.append(buffer, read);
    return text;
  }

 private:
  void restore() {
    // saved_ is -1 once restored, which makes a second call, from the destructor after finish(),
    // do nothing.
    if (saved_ < 0) return;
    // Flushes so that anything still buffered lands in the capture before the descriptor is
    // switched back.
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

  // Temporary file owned by the capture and closed in the destructor; standard error points at it
  // while capturing.
  std::FILE* file_;
  // Duplicate of the original standard error descriptor, or -1 once it has been put back and
  // closed.
  int saved_;
};

TEST(TransferLoggingTest, NoAddressOrTokenReachesAnyLog) {
  const std::string content = testing::media_bytes(150000);
  testing::ScratchFolder output;
  testing::RelayServer relay(content);
  devsupport::TlsTestServer media(
      devsupport::TlsServerOptions{.certificate_file = testing::local_credential().certificate,
                                   .private_key_file = testing::local_credential().private_key},
      [&](const devsupport::ServerRequest& request) {
        // The first request carries a signed query and is redirected to the media path with the
        // same query, so both the hop and the final address must stay out of the logs.
        if (request.target == "/hop?sig=secret-signature") {
          return devsupport::ServerResponse{.status = 302,
                                            .headers = {{"Location", "/media.mp4?sig=secret-signature"}}};
        }
        return devsupport::ServerResponse{.headers = {{"Content-Type", "video/mp4"}}, .body = content};
      });
  HttpTransferOptions options = testing::local_engine_options();
  options.relay_endpoint = relay.url();
  HttpTransfer engine(options);

  TransferCommand direct =
      testing::video_command(output.path(), testing::local_url(media.port(), "/hop?sig=secret-signature"));
  TransferCommand relayed = testing::video_command(output.path(), relay.url());
  relayed.delivery_mode = std::string(DELIVERY_RELAY_ORIGINAL);
  relayed.relay_token = RelayToken(testing::GOOD_RELAY_TOKEN);
  relayed.source_binding = std::string(64, 'b');
  // A copy of the relayed command that differs only in its token. That token must make the
  // transfer throw, so the failure path is searched too.
  TransferCommand refused = relayed;
  refused.relay_token = RelayToken("refused.secret-token");

  std::string captured;
  {
    kovra::testing::LogCapture log;
    StandardErrorCapture standard_error;
    // Canary lines, one through the Qt log and one straight to standard error, prove that both
    // captures work. Without them, empty captures would pass the search below.
    qWarning("capture check");
    std::fputs("stderr check\n", stderr);
    EXPECT_NO_THROW(engine.transfer(direct));
    EXPECT_NO_THROW(engine.transfer(relayed));
    EXPECT_THROW(engine.transfer(refused), TransferFailure);
    captured = standard_error.finish();
    // Log records are added after the standard error text, so the one search below covers both
    // outputs.
    for (const auto& record : log.records()) captured += record.category + ": " + record.message + "\n";
  }

  EXPECT_NE(captured.find("capture check"), std::string::npos);
  EXPECT_NE(captured.find("stderr check"), std::string::npos);
  // Every scheme, host, path, query value and token used above, and the bearer scheme, must be
  // absent from all captured text.
  for (const char* secret : {"https://", "kovra.test", "secret-signature", "media.mp4", "/media/downloader",
                             testing::GOOD_RELAY_TOKEN, "refused.secret-token", "Bearer"}) {
    EXPECT_EQ(captured.find(secret), std::string::npos) << secret << " in:\n" << captured;
  }
}

}  // namespace
}  // namespace kovra::transfers
