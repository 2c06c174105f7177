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
// the record's removal, must leave no record for good. A download published
// under its title (a command with a checkpoint stem) killed at each step of
// its publication leaves either its partial with the record or the published
// body, never an empty file under the title, and the next download of the
// same link takes the plain title unless a real file holds it.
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
#include "app/transfers/file_finalizer.h"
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

// The steps of a publication at which the child may die.
enum class PublicationStep {
  none,
  before_move,           // the free name is chosen, the finished partial not yet moved
  after_move,            // the file has its final name, its record is still there
  after_record_removal,  // the transfer is over
};

// Where the child dies: once progress reached `bytes` (0: never), at the
// `rename`-th record or publication move (0: never), or at a step of the
// publication. A `titled` download carries a checkpoint stem and is
// published under the title "Title".
struct KillPlan {
  std::int64_t bytes = 0;
  int rename = 0;
  PublicationStep publication = PublicationStep::none;
  bool titled = false;

  std::string text() const {
    return std::to_string(bytes) + " " + std::to_string(rename) + " " + std::to_string(static_cast<int>(publication)) +
           " " + std::to_string(titled);
  }
  static KillPlan parse(const std::string& text) {
    KillPlan plan;
    int step = 0;
    std::istringstream words(text);
    words >> plan.bytes >> plan.rename >> step >> plan.titled;
    plan.publication = static_cast<PublicationStep>(step);
    return plan;
  }
};

constexpr const char* CHECKPOINT_STEM = "task_video";

TransferCommand command_for(const fs::path& folder, bool titled) {
  TransferCommand command = testing::video_command(folder);
  if (titled) {
    command.checkpoint_stem = CHECKPOINT_STEM;
    command.filename_stem = "Title";
  }
  return command;
}

// A disk on which the process dies just before or just after the finished
// file's move (every rename but the record's replacement).
class KilledAtPublication : public TransferFileOps {
 public:
  explicit KilledAtPublication(PublicationStep step) : step_(step) {}
  void rename(int folder_fd, const std::string& from, const std::string& to, bool replace) const override {
    const bool publication = !to.ends_with(RECORD_SUFFIX);
    if (publication && step_ == PublicationStep::before_move) ::raise(SIGKILL);
    TransferFileOps::rename(folder_fd, from, to, replace);
    if (publication && step_ == PublicationStep::after_move) ::raise(SIGKILL);
  }

 private:
  PublicationStep step_;
};

// The child's work: the download of the body into `folder`, resuming what
// is there, until the plan kills it.
void download_until_killed(const fs::path& folder, const KillPlan& plan) {
  Download download;
  download.options.file_ops = std::make_shared<KilledAtPublication>(plan.publication);
  int renames = 0;
  set_before_checkpoint_rename_hook([&] {
    if (++renames == plan.rename) ::raise(SIGKILL);
  });
  TransferCommand command = command_for(folder, plan.titled);
  command.progress = [&](std::int64_t in_file, std::int64_t) {
    if (plan.bytes > 0 && in_file >= plan.bytes) ::raise(SIGKILL);
  };
  HttpTransfer(download.options).transfer(command);
  if (plan.publication == PublicationStep::after_record_removal) ::raise(SIGKILL);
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

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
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
  ASSERT_EQ(run_child(folder.path(), KillPlan{.publication = PublicationStep::after_move}), 1);
  EXPECT_TRUE(read_file(folder / "clip.mp4") == body());
  EXPECT_FALSE(entry_exists(folder / "clip.mp4.part"));
  ASSERT_TRUE(entry_exists(folder / "clip.mp4.part.meta")) << "the kill came after the record's removal";

  Download next;
  const TransferResult again = HttpTransfer(next.options).transfer(testing::video_command(folder.path()));
  EXPECT_EQ(again.path, folder / "clip（1）.mp4");
  EXPECT_EQ(names_in(folder.path()), (std::set<std::string>{"clip.mp4", "clip（1）.mp4"}));
}

// A download published under its title, killed at each step of its
// publication: what it leaves is its partial with the record (resumable) or
// the whole body under the title, never an empty file under a title. The
// next download of the same link publishes under the plain title when the
// kill left nothing there, and under "Title（1）" when the body holds it;
// no record outlives that download.
TEST(TransferCrashTest, AKillDuringAPublicationUnderTheTitleLeavesNoEmptyFile) {
  const std::string partial = std::string(CHECKPOINT_STEM) + ".mp4.part";
  const std::string record = partial + std::string(RECORD_SUFFIX);
  struct Case {
    PublicationStep step;
    const char* where;
    std::set<std::string> left;
    const char* next;
  };
  const Case cases[] = {
      {PublicationStep::before_move, "before the move", {partial, record}, "Title.mp4"},
      {PublicationStep::after_move, "right after the move", {"Title.mp4", record}, "Title（1）.mp4"},
      {PublicationStep::after_record_removal, "after the record's removal", {"Title.mp4"}, "Title（1）.mp4"},
  };
  body();
  for (const Case& at : cases) {
    SCOPED_TRACE(std::string("killed ") + at.where);
    testing::ScratchFolder folder;
    ASSERT_EQ(run_child(folder.path(), KillPlan{.publication = at.step, .titled = true}), 1);

    EXPECT_EQ(names_in(folder.path()), at.left);
    for (const std::string& name : names_in(folder.path())) {
      if (name == record) continue;
      EXPECT_TRUE(read_file(folder / name) == body()) << name << " is not the whole body";
    }
    if (entry_exists(folder / partial)) {
      const TransferCheckpoint kept = read_checkpoint(folder / partial);
      EXPECT_EQ(kept.validator, "\"v1\"");
      EXPECT_EQ(kept.total, static_cast<std::int64_t>(BODY_BYTES));
    }

    Download next;
    const TransferResult again = HttpTransfer(next.options).transfer(command_for(folder.path(), true));
    EXPECT_EQ(again.path, folder / at.next);
    // Only the partial left before the move is taken up; it holds the whole body.
    const bool resumable = at.step == PublicationStep::before_move;
    EXPECT_EQ(again.resumed, resumable);
    EXPECT_EQ(next.host->requests.front().headers.get("Range"),
              "bytes=" + std::to_string(resumable ? BODY_BYTES : 0) + "-");
    std::set<std::string> published{"Title.mp4"};
    published.insert(at.next);
    EXPECT_EQ(names_in(folder.path()), published);
    for (const std::string& name : published) {
      EXPECT_TRUE(read_file(folder / name) == body()) << name << " is not the whole body";
    }
  }
}

}  // namespace
}  // namespace kovra::transfers
