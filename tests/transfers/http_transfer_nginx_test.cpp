// The engine against a real nginx over TLS 1.3 on 127.0.0.1, with byte
// ranges, entity tags and redirects as a content server has them.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "app/transfers/http_transfer.h"
#include "tests/support/nginx_server.h"
#include "tests/transfers/local_tls.h"
#include "tests/transfers/media_host.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using testing::local_url;
using testing::read_file;

// 300000 bytes are four whole 65536-byte pieces and a short fifth of 37856.
constexpr std::size_t MEDIA_SIZE = 300000;  // several pieces of 64 KiB

class NginxTransferTest : public ::testing::Test {
 protected:
  // One server and one body serve every test in the suite. They are created once and reached
  // through static pointers, so each test only gets its own output folder.
  static void SetUpTestSuite() {
    root_ = new testing::ScratchFolder();
    content_ = new std::string(testing::media_bytes(MEDIA_SIZE));
    // The same bytes sit under two names, so the two paths differ only in the media type the
    // server gives them.
    std::ofstream(root_->path() / "media.mp4", std::ios::binary) << *content_;
    std::ofstream(root_->path() / "media.txt", std::ios::binary) << *content_;
    // The three redirects are a relative target, an absolute https target built from the request's
    // own host and port, and one to plain http that the engine must refuse.
    kovra::testing::NginxOptions options{
        .root = root_->path(),
        .certificate_file = testing::local_credential().certificate,
        .private_key_file = testing::local_credential().private_key,
        .redirects = {
            {.path = "/relative", .status = 302, .target = "/media.mp4"},
            {.path = "/absolute", .status = 301, .target = "https://$host:$server_port/media.mp4"},
            {.path = "/plain", .status = 302, .target = "http://$host:$server_port/media.mp4"},
        }};
    nginx_ = new kovra::testing::NginxServer(options);
  }

  static void TearDownTestSuite() {
    // The server goes first, before the folder it serves from is removed.
    delete nginx_;
    delete content_;
    delete root_;
  }

  // A fresh folder per test, so each published name starts free.
  testing::ScratchFolder output;

  TransferCommand command(std::string_view path) const {
    return testing::video_command(output.path(), local_url(nginx_->port(), path));
  }

  // Returns the TransferFailure the attempt throws, or nothing when it succeeds; other exceptions
  // pass through to the test.
  std::optional<TransferFailure> failure_of(const TransferCommand& command) {
    try {
      HttpTransfer(testing::local_engine_options()).transfer(command);
    } catch (const TransferFailure& failure) {
      return failure;
    }
    return std::nullopt;
  }

  static const std::string& content() { return *content_; }

 private:
  static inline testing::ScratchFolder* root_ = nullptr;
  static inline std::string* content_ = nullptr;
  static inline kovra::testing::NginxServer* nginx_ = nullptr;
};

TEST_F(NginxTransferTest, DownloadsAFileWhole) {
  const TransferResult result = HttpTransfer(testing::local_engine_options()).transfer(command("/media.mp4"));
  // bytes_written counts the whole file on a fresh download.
  EXPECT_EQ(result.bytes_written, static_cast<std::int64_t>(MEDIA_SIZE));
  EXPECT_FALSE(result.resumed);
  EXPECT_EQ(read_file(result.path), content());
}

TEST_F(NginxTransferTest, ResumesAnInterruptedDownloadToAByteIdenticalFile) {
  TransferCommand interrupted = command("/media.mp4");
  std::int64_t received = 0;
  interrupted.progress = [&](std::int64_t done, std::int64_t) { received = done; };
  // Throwing from control stops the attempt once the reported count reaches 131072. The partial
  // check below expects that no further byte reached the file.
  interrupted.control = [&] {
    if (received >= 2 * 64 * 1024) throw TransferFailure(TransferFailureKind::TRANSIENT, {.preserve_partial = true});
  };
  ASSERT_TRUE(failure_of(interrupted));
  const auto partial = output / "clip.mp4.part";
  EXPECT_EQ(read_file(partial), content().substr(0, 2 * 64 * 1024));
  // The record holds nginx's entity tag, sent back as If-Range.
  EXPECT_FALSE(read_checkpoint(partial).validator.empty());

  const TransferResult result = HttpTransfer(testing::local_engine_options()).transfer(command("/media.mp4"));
  EXPECT_TRUE(result.resumed);
  EXPECT_EQ(read_file(result.path), content());
}

TEST_F(NginxTransferTest, CompletesAFinishedPartialFromA416) {
  TransferCommand interrupted = command("/media.mp4");
  std::int64_t received = 0;
  interrupted.progress = [&](std::int64_t done, std::int64_t) { received = done; };
  // Stops only after the last byte is reported, so the partial is whole and the next request's
  // range starts past the end.
  interrupted.control = [&] {
    if (received == static_cast<std::int64_t>(MEDIA_SIZE)) {
      throw TransferFailure(TransferFailureKind::TRANSIENT, {.preserve_partial = true});
    }
  };
  ASSERT_TRUE(failure_of(interrupted));
  ASSERT_EQ(read_file(output / "clip.mp4.part").size(), MEDIA_SIZE);

  // The server answers the range past the end with 416, and the engine publishes the partial as it
  // stands.
  const TransferResult result = HttpTransfer(testing::local_engine_options()).transfer(command("/media.mp4"));
  EXPECT_TRUE(result.resumed);
  EXPECT_EQ(result.bytes_written, static_cast<std::int64_t>(MEDIA_SIZE));
  EXPECT_EQ(read_file(result.path), content());
}

TEST_F(NginxTransferTest, FollowsRelativeAndAbsoluteRedirects) {
  for (const char* path : {"/relative", "/absolute"}) {
    const TransferResult result = HttpTransfer(testing::local_engine_options()).transfer(command(path));
    EXPECT_EQ(read_file(result.path), content()) << path;
    // Removes the published file so the next path is published under the same free name.
    std::filesystem::remove(result.path);
  }
}

TEST_F(NginxTransferTest, RefusesARedirectToPlainHttpAndAWrongMediaType) {
  const auto plain = failure_of(command("/plain"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, TransferFailureKind::UNSAFE);

  // The same bytes served under another name are refused by media type alone.
  const auto text = failure_of(command("/media.txt"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->kind, TransferFailureKind::INTEGRITY);
  // Neither refusal leaves a partial or a record behind.
  EXPECT_TRUE(std::filesystem::is_empty(output.path()));
}

}  // namespace
}  // namespace kovra::transfers
