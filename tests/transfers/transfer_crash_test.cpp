// Crashes during a large download: a child process downloads a 4 MiB body
// (in small pieces, with small write-behind windows, so the writer threads
// are busy at every point) and is killed with SIGKILL at a seeded point:
// once its progress passed a seeded number of bytes, or just before the move
// of its checkpoint record or of the finished file. After every kill the
// partial must hold exactly the body's first bytes for its whole length (the
// length the next attempt resumes from never passes the bytes that are
// there) and at least the bytes progress reported, its record must describe
// the body, and a resumed download must ask for the rest from that length
// and publish the body. A kill right after the publication's move, before
// the record's removal, must leave no record for good.
//
// The child is a fork of this test program, or the program run again with
// the disabled test below when other threads make a fork unsafe.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/checkpoint_record.h"
#include "app/transfers/http_transfer.h"
#include "tests/support/child_test_run.h"
#include "tests/transfers/media_host.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using testing::entry_exists;
using testing::MediaHost;
using testing::read_file;
namespace fs = std::filesystem;

constexpr const char* FOLDER_VARIABLE = "KOVRA_TRANSFER_CRASH_FOLDER";
constexpr const char* PLAN_VARIABLE = "KOVRA_TRANSFER_CRASH_PLAN";
constexpr std::size_t BODY_BYTES = 4 * 1024 * 1024;
constexpr std::size_t CHUNK_BYTES = 16 * 1024;
constexpr std::int64_t WRITE_WINDOW = 256 * 1024;
constexpr int ROUNDS = 30;

// A body without repeats, so a piece written at the wrong offset shows.
const std::string& body() {
  static const std::string bytes = [] {
    std::string content = testing::media_bytes(24);
    std::mt19937 random(4242);
    content.resize(BODY_BYTES);
    for (std::size_t i = 24; i < BODY_BYTES; ++i) content[i] = static_cast<char>(random());
    return content;
  }();
  return bytes;
}

struct Download {
  std::shared_ptr<MediaHost> host = std::make_shared<MediaHost>();
  HttpTransferOptions options;

  Download() {
    host->content = body();
    options = testing::options_for(host, CHUNK_BYTES);
    options.write_behind_window = WRITE_WINDOW;
  }
};

// Where the child dies: once progress reached `bytes` (0: never), at the
// `rename`-th record or publication move (0: never), or right after the
// publication's move, before the record is removed.
struct KillPlan {
  std::int64_t bytes = 0;
  int rename = 0;
  bool after_publication = false;

  std::string text() const {
    return std::to_string(bytes) + " " + std::to_string(rename) + " " + std::to_string(after_publication);
  }
  static KillPlan parse(const std::string& text) {
    KillPlan plan;
    std::istringstream words(text);
    words >> plan.bytes >> plan.rename >> plan.after_publication;
    return plan;
  }
};

// A disk on which the process dies as soon as the finished file has its name.
class KilledAfterPublication : public TransferFileOps {
 public:
  void rename(int folder_fd, const std::string& from, const std::string& to, bool replace) const override {
    TransferFileOps::rename(folder_fd, from, to, replace);
    if (to == "clip.mp4") ::raise(SIGKILL);
  }
};

// The child's work: the download of the body into `folder`, resuming what
// is there, until the plan kills it.
void download_until_killed(const fs::path& folder, const KillPlan& plan) {
  Download download;
  if (plan.after_publication) download.options.file_ops = std::make_shared<KilledAfterPublication>();
  int renames = 0;
  set_before_checkpoint_rename_hook([&] {
    if (++renames == plan.rename) ::raise(SIGKILL);
  });
  TransferCommand command = testing::video_command(folder);
  command.progress = [&](std::int64_t in_file, std::int64_t) {
    if (plan.bytes > 0 && in_file >= plan.bytes) ::raise(SIGKILL);
  };
  HttpTransfer(download.options).transfer(command);
}

TEST(TransferCrashChild, DISABLED_Download) {
  const char* folder = std::getenv(FOLDER_VARIABLE);
  if (!folder) GTEST_SKIP() << "run by TransferCrashTest only";
  download_until_killed(folder, KillPlan::parse(std::getenv(PLAN_VARIABLE)));
}

bool single_threaded() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++threads;
  return threads == 1;
}

// 1 when the child was killed, 0 when it finished, -1 when it failed.
int run_child(const fs::path& folder, const KillPlan& plan) {
  pid_t child = 0;
  if (single_threaded()) {
    child = ::fork();
    if (child == 0) {
      try {
        download_until_killed(folder, plan);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
  } else {
    child = kovra::testing::spawn_child_test(
        "TransferCrashChild.DISABLED_Download",
        {std::string(FOLDER_VARIABLE) + "=" + folder.string(), std::string(PLAN_VARIABLE) + "=" + plan.text()});
  }
  if (child < 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? 1 : -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void empty_folder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

TEST(TransferCrashTest, AKilledDownloadResumesFromExactlyTheBytesItsPartialHolds) {
  testing::ScratchFolder folder;
  const fs::path published = folder / "clip.mp4";
  const fs::path partial = folder / "clip.mp4.part";
  std::mt19937 random(20260316);
  body();  // made once here, so that forked children inherit it
  int killed = 0;
  for (int round = 0; round < ROUNDS; ++round) {
    // Most rounds die while bytes flow, a few at a move; kills pile up on
    // one partial until a round resumes it here.
    KillPlan plan;
    if (round % 5 == 4) {
      plan.rename = std::uniform_int_distribution<int>(1, 2)(random);
    } else {
      plan.bytes = std::uniform_int_distribution<std::int64_t>(1, BODY_BYTES)(random);
    }
    const std::string label = "round " + std::to_string(round) + ", kill at " + plan.text();
    const int result = run_child(folder.path(), plan);
    ASSERT_GE(result, 0) << label << ": the child failed";
    killed += result;

    if (entry_exists(published)) {
      EXPECT_TRUE(read_file(published) == body()) << label << ": the published file is not the body";
      EXPECT_FALSE(entry_exists(partial)) << label;
      empty_folder(folder.path());
      continue;
    }
    ASSERT_TRUE(entry_exists(partial)) << label;
    const std::string held = read_file(partial);
    ASSERT_LE(held.size(), BODY_BYTES) << label;
    // Progress counts only bytes that are in the partial.
    EXPECT_GE(static_cast<std::int64_t>(held.size()), plan.bytes) << label;
    EXPECT_TRUE(held == std::string_view(body()).substr(0, held.size()))
        << label << ": the partial's " << held.size() << " bytes are not the body's first bytes";
    if (!held.empty()) {
      // The record went down before the first byte and describes the body.
      const TransferCheckpoint record = read_checkpoint(partial);
      EXPECT_EQ(record.validator, "\"v1\"") << label;
      EXPECT_EQ(record.total, static_cast<std::int64_t>(BODY_BYTES)) << label;
    }

    if (round % 2 == 1) {
      Download resume;
      const TransferResult done = HttpTransfer(resume.options).transfer(testing::video_command(folder.path()));
      EXPECT_EQ(done.path, published) << label;
      EXPECT_TRUE(read_file(published) == body()) << label << ": the resumed download is not the body";
      EXPECT_EQ(done.resumed, !held.empty()) << label;
      EXPECT_EQ(resume.host->requests.front().headers.get("Range"), "bytes=" + std::to_string(held.size()) + "-")
          << label;
      empty_folder(folder.path());
    }
  }
  EXPECT_GE(killed, ROUNDS / 2);  // most kill points fall inside a run
}

// Killed between the publication and the record's removal, the download
// leaves its record beside the finished file; the next download of the same
// name clears it, and no record is left once that one is published.
TEST(TransferCrashTest, NoRecordStaysAfterAKillRightAfterThePublication) {
  testing::ScratchFolder folder;
  body();
  ASSERT_EQ(run_child(folder.path(), KillPlan{.after_publication = true}), 1);
  EXPECT_TRUE(read_file(folder / "clip.mp4") == body());
  EXPECT_FALSE(entry_exists(folder / "clip.mp4.part"));
  ASSERT_TRUE(entry_exists(folder / "clip.mp4.part.meta")) << "the kill came after the record's removal";

  Download next;
  const TransferResult again = HttpTransfer(next.options).transfer(testing::video_command(folder.path()));
  EXPECT_EQ(again.path, folder / "clip（1）.mp4");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"clip.mp4", "clip（1）.mp4"}));
}

}  // namespace
}  // namespace kovra::transfers
