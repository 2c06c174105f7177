// A failing disk never yields a published file. Each call that writes,
// hands out, syncs or moves a download's files fails once, with EIO and with
// ENOSPC, in the first, a middle and the last window of the body and at the
// publication, through a scripted disk; then a file system that really fills
// up during a download. Every case must end the same way: the download fails
// as a local storage failure (what the task shows: the save folder cannot be
// written), nothing is published under the final name, the partial holds an
// exact prefix of the body with a record that names the body and no more
// reported than it holds, and a retry on a good disk resumes from the
// partial's size to the very bytes of the body.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/services/tasks/run_outcomes.h"
#include "app/transfers/checkpoint_record.h"
#include "app/transfers/http_transfer.h"
#include "tests/support/child_test_run.h"
#include "tests/transfers/media_host.h"
#include "tests/transfers/scratch_folder.h"
#include "tests/transfers/scripted_disk.h"

namespace kovra::transfers {
namespace {

namespace fs = std::filesystem;
using testing::DiskCall;
using testing::DiskOp;
using testing::DiskRule;
using testing::MediaHost;
using testing::read_file;
using testing::ScriptedDisk;

constexpr std::int64_t WINDOW = 4 * 4096;
constexpr std::size_t PIECE = 4096;
constexpr const char* LOCAL_STORAGE_TEXT = "无法写入保存目录，请检查空间或权限";

// Eight whole windows and half of a ninth, in pieces of a quarter window.
const std::string BODY = testing::media_bytes(8 * WINDOW + WINDOW / 2);

HttpTransferOptions engine_for(const std::shared_ptr<MediaHost>& host, std::size_t piece = PIECE) {
  HttpTransferOptions options = testing::options_for(host, piece);
  options.write_behind_window = WINDOW;
  return options;
}

// What a download left when the disk failed it: `failure` as it ended and
// the last size it reported as in the file.
struct Ending {
  std::optional<TransferFailure> failure;
  std::int64_t reported = 0;
};

Ending download(const fs::path& folder, const HttpTransferOptions& options) {
  Ending ending;
  TransferCommand command = testing::video_command(folder);
  command.progress = [&](std::int64_t in_file, std::int64_t) { ending.reported = in_file; };
  try {
    HttpTransfer(options).transfer(command);
  } catch (const TransferFailure& failure) {
    ending.failure.emplace(failure);
  }
  return ending;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The failure, the files it left and a retry on a good disk, as the file's
// header says, for a download of `body` in pieces of `piece` bytes.
void expect_failed_and_resumable(const fs::path& folder, const Ending& ending, const std::string& body = BODY,
                                 std::size_t piece = PIECE) {
  ASSERT_TRUE(ending.failure) << "the download went on over a failed disk";
  EXPECT_EQ(ending.failure->kind, TransferFailureKind::LOCAL);
  EXPECT_TRUE(ending.failure->preserve_partial);
  const BatchFailureDecision shown = decide_batch_failure(ending.failure->kind, false);
  EXPECT_EQ(shown.code, ErrorCode::LOCAL_STORAGE_ERROR);
  EXPECT_EQ(shown.message, LOCAL_STORAGE_TEXT);
  EXPECT_TRUE(shown.can_retry);

  const fs::path partial = folder / "clip.mp4.part";
  EXPECT_FALSE(testing::entry_exists(folder / "clip.mp4")) << "a file was published over a failed disk";
  const std::set<std::string> left = names_in(folder);
  EXPECT_TRUE(left == std::set<std::string>({"clip.mp4.part", "clip.mp4.part.meta"}) ||
              left == std::set<std::string>({"clip.mp4.part"}))
      << "left: " << ::testing::PrintToString(left);
  ASSERT_TRUE(testing::entry_exists(partial));
  const std::string held = read_file(partial);
  ASSERT_LE(held.size(), body.size());
  EXPECT_TRUE(held == std::string_view(body).substr(0, held.size())) << "the partial is no prefix of the body";
  EXPECT_LE(ending.reported, static_cast<std::int64_t>(held.size())) << "progress counted bytes the partial lacks";
  if (!held.empty()) {
    const TransferCheckpoint record = read_checkpoint(partial);
    EXPECT_EQ(record.validator, "\"v1\"");
    EXPECT_EQ(record.total, static_cast<std::int64_t>(body.size()));
  }

  auto host = std::make_shared<MediaHost>();
  host->content = body;
  host->delivery = piece;
  const TransferResult retried = HttpTransfer(engine_for(host, piece)).transfer(testing::video_command(folder));
  EXPECT_EQ(retried.path, folder / "clip.mp4");
  EXPECT_TRUE(read_file(retried.path) == body) << "the retry did not finish the body";
  EXPECT_EQ(retried.resumed, !held.empty());
  ASSERT_FALSE(host->requests.empty());
  EXPECT_EQ(host->requests.front().headers.get("Range"), "bytes=" + std::to_string(held.size()) + "-");
  EXPECT_EQ(names_in(folder), std::set<std::string>({"clip.mp4"}));
}

bool writes_out(const DiskCall& call, std::int64_t window) {
  return call.op == DiskOp::sync_file_range && (call.flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
         call.offset == window * WINDOW;
}
bool on_flush_thread(const DiskCall& call) { return call.op == DiskOp::fdatasync && call.thread == "kovra-flush"; }

// A periodic sync made once the pages of window `after` were dropped; the
// rule keeps the state it needs.
DiskRule periodic_sync_after(std::int64_t after) {
  return [after, seen = after < 0](const DiskCall& call) mutable {
    if (call.op == DiskOp::posix_fadvise && call.offset == after * WINDOW) seen = true;
    return seen && on_flush_thread(call);
  };
}

struct FaultCase {
  std::string where;
  DiskRule fails;
  // Periodic syncs come when their thread gets to them: `held` calls wait
  // until a call of `releases` was made, so the failing one surely comes.
  DiskRule held = nullptr;
  DiskRule releases = nullptr;
  // The partial already holds the whole body: the answer is a 416 and the
  // engine publishes what is on the disk.
  bool complete_on_disk = false;
};

// Made afresh for each run: the rules keep state.
std::vector<FaultCase> fault_cases() {
  const auto writes_at = [](std::int64_t window) {
    return [window](const DiskCall& call) {
      return call.op == DiskOp::write && call.on_partial() && call.offset >= window * WINDOW;
    };
  };
  const auto drops = [](std::int64_t window) {
    return [window](const DiskCall& call) { return call.op == DiskOp::posix_fadvise && call.offset == window * WINDOW; };
  };
  const auto writes_out_at = [](std::int64_t window) {
    return [window](const DiskCall& call) { return writes_out(call, window); };
  };
  const DiskRule publication_move = [](const DiskCall& call) {
    return call.op == DiskOp::rename && call.on_partial() && call.target == "clip.mp4";
  };
  return {
      {"write, first window", writes_at(0)},
      {"write, middle window", writes_at(4)},
      {"write, last window", writes_at(8)},
      {"sync_file_range, start of the first window",
       [](const DiskCall& call) {
         return call.op == DiskOp::sync_file_range && call.offset == 0 && (call.flags & SYNC_FILE_RANGE_WAIT_AFTER) == 0;
       }},
      {"sync_file_range, first window", writes_out_at(0)},
      {"sync_file_range, middle window", writes_out_at(4)},
      {"sync_file_range, last window", writes_out_at(7)},
      {"posix_fadvise, first window", drops(0)},
      {"posix_fadvise, middle window", drops(4)},
      {"posix_fadvise, last window", drops(7)},
      {"fdatasync, first window (periodic)", periodic_sync_after(-1), writes_out_at(3), periodic_sync_after(-1)},
      {"fdatasync, middle window (periodic)", periodic_sync_after(3), writes_out_at(6), periodic_sync_after(3)},
      {"fdatasync, last window (the writer's sync before the move)",
       [](const DiskCall& call) {
         return call.op == DiskOp::fdatasync && call.on_partial() && !call.read_only && call.thread != "kovra-flush";
       }},
      {"fdatasync, publication of a partial complete on the disk",
       [](const DiskCall& call) { return call.op == DiskOp::fdatasync && call.read_only; }, nullptr, nullptr, true},
      {"fsync, the record before the first window",
       [](const DiskCall& call) { return call.op == DiskOp::fsync && call.on(".tmp"); }},
      {"rename, the record before the first window",
       [](const DiskCall& call) { return call.op == DiskOp::rename && call.target == "clip.mp4.part.meta"; }},
      {"rename, publication", publication_move},
      {"rename, publication of a partial complete on the disk", publication_move, nullptr, nullptr, true},
  };
}

TEST(DiskFaultTest, EachFailedCallEndsAsALocalFailureThatARetryFinishes) {
  const std::size_t count = fault_cases().size();
  for (std::size_t index = 0; index < count; ++index) {
    for (const int error : {EIO, ENOSPC}) {
      FaultCase fault = std::move(fault_cases()[index]);
      SCOPED_TRACE(fault.where + ", " + std::strerror(error));
      testing::ScratchFolder folder;
      if (fault.complete_on_disk) {
        testing::write_file(folder / "clip.mp4.part", BODY);
        write_checkpoint(folder / "clip.mp4.part",
                         {.validator = "\"v1\"", .total = static_cast<std::int64_t>(BODY.size())});
      }
      auto disk = std::make_shared<ScriptedDisk>();
      disk->fail_once(fault.fails, error);
      if (fault.held) disk->hold(fault.held, fault.releases);
      auto host = std::make_shared<MediaHost>();
      host->content = BODY;
      host->delivery = PIECE;
      HttpTransferOptions options = engine_for(host);
      options.file_ops = disk;

      const Ending ending = download(folder.path(), options);
      EXPECT_TRUE(disk->failed()) << "the call never came";
      expect_failed_and_resumable(folder.path(), ending);
    }
  }
}

// A lost write of an early window ends the download while the body still
// streams: the writer hears of it within the bound of windows off the disk,
// the engine within its read-ahead, so a body longer than both together is
// not received to its end over a failed disk.
TEST(DiskFaultTest, ALostWriteOfAnEarlyWindowEndsTheDownloadBeforeTheBodyEnds) {
  constexpr std::size_t LONG_PIECE = 4 * WINDOW;  // the read-ahead alone is a thousand small pieces
  // The most the engine can read once the first window is lost: the pieces
  // the writer takes until their windows pass the bound of windows off the
  // disk (those windows and a piece at most), the read-ahead, and a piece
  // to spare.
  constexpr std::int64_t BOUND = (WriteBehind::MAX_UNSETTLED + 1) * WINDOW +
                                 static_cast<std::int64_t>(TransferAttempt::READ_AHEAD_BYTES + 2 * LONG_PIECE);
  const std::string body = testing::media_bytes(BOUND + 4 * LONG_PIECE);
  testing::ScratchFolder folder;
  auto disk = std::make_shared<ScriptedDisk>();
  disk->fail_once([](const DiskCall& call) { return writes_out(call, 0); }, EIO);
  auto host = std::make_shared<MediaHost>();
  host->content = body;
  host->delivery = LONG_PIECE;
  HttpTransferOptions options = engine_for(host, LONG_PIECE);
  options.file_ops = disk;

  const Ending ending = download(folder.path(), options);
  EXPECT_TRUE(disk->failed()) << "the first window was never written out";
  EXPECT_LE(host->delivered, static_cast<std::size_t>(BOUND))
      << "the body streamed on over a lost window, to byte " << host->delivered << " of " << body.size();
  expect_failed_and_resumable(folder.path(), ending, body, LONG_PIECE);
}

// A lost write that the disk reports while the writer already waits at its
// bound of windows off the disk: the first window's write-out is held while
// the body streams, the writer fills the windows after it up to the bound
// and waits, and only then does the held write-out come back with EIO. The
// wait ends with the failure (no window will ever settle after it), and
// the download ends as the local storage failure, resumable.
TEST(DiskFaultTest, ALostWriteWhileTheWriterWaitsAtItsBoundEndsTheDownload) {
  const std::string body = testing::media_bytes((WriteBehind::MAX_UNSETTLED + 6) * WINDOW);
  testing::ScratchFolder folder;
  auto disk = std::make_shared<ScriptedDisk>();
  disk->hold([](const DiskCall& call) { return writes_out(call, 0); });
  // Only the writer's thread waits inside the write-behind; the engine's
  // other waits (a full read-ahead) are on the receiving thread.
  std::atomic<bool> writer_waits{false};
  disk->on_wait([&writer_waits, &disk = *disk] {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    if (std::string_view(name) != "kovra-writer") return;
    writer_waits = true;
    disk.poke();
  });
  auto host = std::make_shared<MediaHost>();
  host->content = body;
  host->delivery = PIECE;
  HttpTransferOptions options = engine_for(host);
  options.file_ops = disk;

  testing::InBackground<Ending> running(*disk, [&] { return download(folder.path(), options); });
  EXPECT_EQ(disk->await_held("the first window's write-out").offset, 0);
  disk->await("the writer to wait at its bound of windows off the disk",
              [&](const testing::DiskState&) { return writer_waits.load() || running.ended(); });
  ASSERT_FALSE(running.ended()) << "the download ended with the first window held";
  std::int64_t written = 0;
  for (const DiskCall& call : disk->calls()) {
    if (call.op == DiskOp::write && call.on_partial()) written = std::max(written, call.offset + call.size);
  }
  EXPECT_GT(written, WriteBehind::MAX_UNSETTLED * WINDOW) << "the writer waited below its bound";
  EXPECT_LT(written, static_cast<std::int64_t>(body.size())) << "the writer waited only at the end";

  disk->release_oldest(EIO);
  const Ending ending = running.result("the download to end over the lost first window");
  EXPECT_TRUE(disk->failed());
  expect_failed_and_resumable(folder.path(), ending, body);
}

// A real file system that fills up: a small tmpfs mounted in a mount
// namespace of a child process of its own, so that the mount goes with the
// child however it ends. A filler takes most of it, the download fails
// part-way, the filler goes and the retry finishes.

constexpr const char* DISK_VARIABLE = "KOVRA_FULL_DISK_FOLDER";
constexpr const char* REPORT_VARIABLE = "KOVRA_FULL_DISK_REPORT";

void report(const std::string& text) {
  std::ofstream(std::getenv(REPORT_VARIABLE), std::ios::trunc) << text;
}

// One write of `text` to a file of /proc; false when it is refused.
bool write_proc(const char* path, const std::string& text) {
  const posix::UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  return fd.valid() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Enters a mount namespace of this process's own and mounts a tmpfs of
// `size` at `folder` in it; the reason when that cannot be done here.
std::optional<std::string> mount_private_tmpfs(const fs::path& folder, const std::string& size) {
  // Root may make one directly; anyone else (root without the capability
  // in a container too) through a user namespace of its own, in which it
  // keeps its own ids, so that the tmpfs it mounts is its own.
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
      return std::string("no id map in the user namespace: ") + std::strerror(errno);
    }
  }
  // Nothing mounted here may reach the namespace the tests run in.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("no private mounts: ") + std::strerror(errno);
  }
  const std::string data = "size=" + size + ",mode=0700";
  if (::mount("kovra-full-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, data.c_str()) != 0) {
    return std::string("no tmpfs: ") + std::strerror(errno);
  }
  return std::nullopt;
}

TEST(FullDiskChild, DISABLED_DownloadsOntoAFillingDisk) {
  const char* folder_text = std::getenv(DISK_VARIABLE);
  if (!folder_text) GTEST_SKIP() << "run by FullDiskTest only";
  const fs::path folder = folder_text;
  if (const auto reason = mount_private_tmpfs(folder, "512k")) {
    report("skipped: " + *reason);
    return;
  }
  // Room for the record and about half of the body.
  testing::write_file(folder / "filler", std::string(512 * 1024 - BODY.size() / 2, 'f'));

  auto host = std::make_shared<MediaHost>();
  host->content = BODY;
  const Ending ending = download(folder, engine_for(host));
  ASSERT_TRUE(ending.failure);
  EXPECT_GT(ending.reported, 0) << "the disk was full before the body began";
  fs::remove(folder / "filler");
  expect_failed_and_resumable(folder, ending);
  report(::testing::Test::HasFailure() ? "failed" : "finished");
}

TEST(FullDiskTest, AFileSystemThatFillsUpFailsTheDownloadAndARetryFinishesIt) {
  testing::ScratchFolder scratch;
  const fs::path disk = scratch / "disk";
  fs::create_directory(disk);
  const fs::path report_file = scratch / "report";
  const fs::path output = scratch / "output";
  const pid_t child = kovra::testing::spawn_child_test(
      "FullDiskChild.DISABLED_DownloadsOntoAFillingDisk",
      {std::string(DISK_VARIABLE) + "=" + disk.string(), std::string(REPORT_VARIABLE) + "=" + report_file.string()},
      {}, {}, output);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  const std::string outcome = read_file(report_file);
  if (outcome.starts_with("skipped: ")) GTEST_SKIP() << "a small file system cannot be mounted here (" << outcome << ")";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(output);
  EXPECT_EQ(outcome, "finished") << read_file(output);
  EXPECT_TRUE(fs::is_empty(disk)) << "the file system stayed mounted outside the child";
}

}  // namespace
}  // namespace kovra::transfers
