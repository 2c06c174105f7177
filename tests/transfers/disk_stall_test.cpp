// A disk slower than the network, through a scripted disk that holds the
// partial's writes; the download runs on a thread of its own and the test
// lets a held write go only once the engine has said that it waits for the
// disk. While a write stalls the engine reads on, but never holds more than
// its read-ahead bound; once the disk keeps up again the pieces waiting go
// to it faster than new ones arrive. The answer's pieces are counted as the
// engine takes them, on its own thread, so each check sees the engine's
// state as it is.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/transfers/http_transfer.h"
#include "tests/transfers/media_host.h"
#include "tests/transfers/scratch_folder.h"
#include "tests/transfers/scripted_disk.h"

namespace kovra::transfers {
namespace {

using testing::DiskCall;
using testing::DiskOp;
using testing::DiskState;
using testing::InBackground;
using testing::MediaHost;
using testing::read_file;
using testing::ScriptedDisk;

constexpr std::size_t PIECE = 256 * 1024;
constexpr auto BOUND_PIECES = static_cast<std::int64_t>(TransferAttempt::READ_AHEAD_BYTES / PIECE);

bool writes_partial(const DiskCall& call) { return call.op == DiskOp::write && call.on_partial(); }

class DiskStallTest : public ::testing::Test {
 protected:
  testing::ScratchFolder folder;
  std::shared_ptr<MediaHost> host = std::make_shared<MediaHost>();
  std::shared_ptr<ScriptedDisk> disk = std::make_shared<ScriptedDisk>();
  std::atomic<std::int64_t> pieces_written{0};  // writes the disk let through
  std::atomic<std::int64_t> pieces_read{0};
  std::int64_t pieces_reported = 0;

  // A body of `pieces` pieces, served one piece per read; `on_read` runs
  // on the engine's thread before each piece is handed out.
  void serve(std::int64_t pieces, std::function<void()> on_read) {
    host->content = testing::media_bytes(static_cast<std::size_t>(pieces) * PIECE);
    host->answer_first = [this, on_read](const HttpRequest& request) -> std::optional<InProcessAnswer> {
      InProcessAnswer answer = host->serve_file(request);
      answer.body.clear();
      answer.body_source = [this, on_read]() -> Bytes {
        const auto at = static_cast<std::size_t>(pieces_read) * PIECE;
        if (at >= host->content.size()) return {};
        on_read();
        ++pieces_read;
        return to_bytes(std::string_view(host->content).substr(at, PIECE));
      };
      return answer;
    };
    disk->watch([this](const DiskCall& call) {
      if (writes_partial(call)) ++pieces_written;
    });
  }

  // The download, on a thread of its own.
  std::unique_ptr<InBackground<TransferResult>> start() {
    HttpTransferOptions options = testing::options_for(host, PIECE);
    options.file_ops = disk;
    TransferCommand command = testing::video_command(folder.path());
    command.progress = [this](std::int64_t, std::int64_t) { ++pieces_reported; };
    return std::make_unique<InBackground<TransferResult>>(
        *disk, [options, command] { return HttpTransfer(options).transfer(command); });
  }

  // The first write stalls: the engine reads on to its bound (the pieces
  // waiting, and the one with the writer) and then waits for the disk.
  void expect_the_first_write_stalls_the_engine_at_its_bound() {
    EXPECT_EQ(disk->await_held("the first write of the partial").offset, 0);
    disk->await_wait_after(0, "the engine to wait for the stalled disk");
    EXPECT_EQ(pieces_read.load(), BOUND_PIECES + 1) << "the engine did not read on to its bound while the disk stalled";
    EXPECT_EQ(pieces_written.load(), 0);
  }
};

// Every write waits until the engine waits for the disk after the write
// before it was let go: the engine reads ahead while a write stalls, up to
// its bound and no further.
TEST_F(DiskStallTest, TheReadAheadNeverHoldsMoreThanItsBoundWhileTheDiskStalls) {
  disk->hold(writes_partial);
  std::int64_t most_ahead = 0;
  serve(BOUND_PIECES + 12, [&] {
    // Read and not yet written: the waiting pieces, at most one with the
    // writer, and the one being read now.
    const std::int64_t ahead = pieces_read - pieces_written;
    most_ahead = std::max(most_ahead, ahead);
    ASSERT_LE(ahead, BOUND_PIECES + 1) << "the engine read on past its bound while the disk stalled";
  });
  const auto download = start();
  expect_the_first_write_stalls_the_engine_at_its_bound();
  std::int64_t released_at = disk->release_oldest();
  // The engine hands a piece over only once the piece before it is written,
  // so its wait for the write held now is announced after the last release:
  // each held write goes once the engine has waited for the disk since then.
  while (true) {
    disk->await("a write of the partial, or the download's end",
                [&](const DiskState& state) { return !state.held.empty() || download->ended(); });
    if (download->ended()) break;
    disk->await_wait_after(released_at, "the engine to wait for the held write");
    released_at = disk->release_oldest();
  }
  EXPECT_TRUE(read_file(download->result("the download to end").path) == host->content);
  EXPECT_GE(most_ahead, BOUND_PIECES) << "the engine did not read ahead while the disk stalled";
}

// The first write stalls until the read-ahead is full, then the disk keeps
// up: in the very turn the stall ends, two waiting pieces reach the file
// for the one that arrives, so the backlog shrinks while the body streams.
TEST_F(DiskStallTest, TheBacklogShrinksOnceTheDiskKeepsUp) {
  disk->hold([](const DiskCall& call) { return writes_partial(call) && call.offset == 0; });
  std::vector<std::int64_t> backlog;  // read and not reported, at each read
  serve(BOUND_PIECES + 24, [&] { backlog.push_back(pieces_read - pieces_reported); });
  const auto download = start();
  expect_the_first_write_stalls_the_engine_at_its_bound();
  disk->stop_holding();
  EXPECT_TRUE(read_file(download->result("the download to end").path) == host->content);

  ASSERT_GT(backlog.size(), static_cast<std::size_t>(BOUND_PIECES + 1));
  EXPECT_EQ(backlog[BOUND_PIECES], BOUND_PIECES) << "a piece reached the file while the first write stalled";
  bool shrank = false;
  for (std::size_t i = BOUND_PIECES + 1; i < backlog.size(); ++i) shrank = shrank || backlog[i] < backlog[i - 1];
  EXPECT_TRUE(shrank) << "the backlog never shrank while the body streamed: " << ::testing::PrintToString(backlog);
}

}  // namespace
}  // namespace kovra::transfers
