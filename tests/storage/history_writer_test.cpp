/*
 * Tests for HistoryWriter, which hands each save or clear a ticket, runs the requests in order,
 * merges saves that are waiting and reports every request it runs to a listener. The store gets a
 * scripted sealer and a scripted disk that passes the document about to replace the history file
 * to `on_replace`, so a test can act in the middle of a write: queue more requests, throw, or hold
 * at a gate. With the `manual()` executor each job waits in `jobs_` until the test calls it, which
 * fixes the order. The last test passes no executor and runs on the writer's own thread.
 */
#include "app/storage/history_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <mutex>

#include "app/platform/posix_file.h"
#include "tests/support/file_contents.h"
#include "tests/support/gate.h"
#include "tests/support/scripted_history_disk.h"
#include "tests/support/scripted_protector.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using Request = HistoryWriter::Request;

// One listener outcome, cut down to its ticket, its request and whether an error was set; the
// defaulted == lets a test compare whole lists.
struct Heard {
  std::uint64_t ticket;
  Request request;
  bool failed;
  bool operator==(const Heard&) const = default;
};

class HistoryWriterTest : public ::testing::Test {
 protected:
  fs::path path() const { return temp_.path() / "state" / "local_history.json"; }

  // The store runs `on_replace` with the tasks' ids just before each
  // replacement of the file.
  std::shared_ptr<LocalHistoryStore> store() {
    LocalHistoryStoreOptions options;
    options.protector = std::make_shared<testing::ScriptedSealer>();
    auto disk = std::make_shared<testing::ScriptedHistoryDisk>();
    // The hook reads the `from` file, the one that is about to replace the history, so
    // `on_replace` sees exactly what would land.
    disk->before_replace = [this](const fs::path& from, const fs::path&) {
      const std::string written = testing::read_file(from);
      if (on_replace) on_replace(written);
    };
    options.file_ops = std::move(disk);
    return std::make_shared<LocalHistoryStore>(path(), std::move(options));
  }

  // The lock is needed because, when the writer has its own thread, outcomes arrive there while
  // the test thread reads `heard()`.
  HistoryWriter::Listener listener() {
    return [this](const HistoryWriter::Outcome& outcome) {
      std::lock_guard lock(mutex_);
      heard_.push_back({outcome.ticket, outcome.request, outcome.error != nullptr});
    };
  }

  // Nothing runs on its own: a job waits in `jobs_` until a test pops it and calls it.
  HistoryWriter::Executor manual() {
    return [this](std::function<void()> job) { jobs_.push_back(std::move(job)); };
  }

  std::vector<Heard> heard() {
    std::lock_guard lock(mutex_);
    return heard_;
  }

  static HistorySnapshot snapshot(const std::string& id) {
    // Id and title are both `id`, so `holds` can find the task in the written JSON.
    return {std::make_shared<const DownloadTask>(DownloadTaskFields{.id = id, .title = id, .output_dir = "/tmp"})};
  }
  static bool holds(const std::string& document, const std::string& id) {
    // Matches the store's `"id": "<id>"` form, including the space after the colon.
    return document.find("\"id\": \"" + id + "\"") != std::string::npos;
  }
  std::string written() const { return testing::read_file(path()); }

  testing::TemporaryFolder temp_;
  // Set by each test after the store exists; the disk hook reaches it through `this`, so assigning
  // it late still works.
  std::function<void(const std::string& document)> on_replace;
  std::deque<std::function<void()>> jobs_;
  std::mutex mutex_;
  std::vector<Heard> heard_;
};

TEST_F(HistoryWriterTest, RunsRequestsInOrderWithWaitingSavesCoalescedAndDroppedByAClear) {
  HistoryWriter writer(store(), listener(), manual());
  std::vector<std::string> replaced;
  std::uint64_t clear_ticket = 0;
  std::uint64_t last_ticket = 0;
  // Runs inside the job that is writing, just before the file is replaced, so anything queued here
  // arrives while that job is busy.
  on_replace = [&](const std::string& document) {
    replaced.push_back(holds(document, "a") ? "a" : holds(document, "d") ? "d" : "other");
    // Only the write of "a" queues more; without this, the write of "d" would queue again without
    // end.
    if (replaced.size() > 1) return;
    // While "a" is being written: two saves, a clear and a save.
    writer.save(snapshot("b"));
    writer.save(snapshot("c"));
    clear_ticket = writer.clear();
    last_ticket = writer.save(snapshot("d"));
  };

  // A single job reaches the executor; the requests queued during that job must be taken by it.
  const std::uint64_t first = writer.save(snapshot("a"));
  ASSERT_EQ(jobs_.size(), 1u);
  std::function<void()> job = std::move(jobs_.front());
  jobs_.pop_front();
  job();

  // "b" and "c" never land; the clear runs before the save handed over after it.
  EXPECT_EQ(replaced, (std::vector<std::string>{"a", "d"}));
  // The saves of "b" and "c" produce no outcome: the clear dropped them, and the clear is reported
  // before the save of "d" that followed it.
  EXPECT_EQ(heard(), (std::vector<Heard>{{first, Request::SAVE, false},
                                         {clear_ticket, Request::CLEAR, false},
                                         {last_ticket, Request::SAVE, false}}));
  EXPECT_TRUE(holds(written(), "d"));
  EXPECT_TRUE(jobs_.empty()) << "the running job took the later requests";
}

TEST_F(HistoryWriterTest, FinishRunsWhatWaitsOnTheCallingThreadAndAFailureStopsNothing) {
  HistoryWriter writer(store(), listener(), manual());
  on_replace = [&](const std::string& document) {
    // The throw comes before the replacement, so the file never appears and the listener hears an
    // error.
    if (holds(document, "a")) throw posix::FileError(EIO, "rename failed");
  };
  const std::uint64_t failing = writer.save(snapshot("a"));
  // `finish` runs the waiting save on the calling thread, because the manual executor never runs
  // its job.
  writer.finish();
  EXPECT_EQ(heard(), (std::vector<Heard>{{failing, Request::SAVE, true}}));
  EXPECT_FALSE(fs::exists(path()));

  const std::uint64_t saved = writer.save(snapshot("b"));
  writer.finish();
  EXPECT_TRUE(holds(written(), "b"));
  EXPECT_EQ(heard().back(), (Heard{saved, Request::SAVE, false}));

  // The job handed to the executor at the start finds nothing left to do.
  ASSERT_EQ(jobs_.size(), 1u);
  // The job from the first save finds the queue empty and reports nothing, so the count stays at
  // two.
  jobs_.front()();
  EXPECT_EQ(heard().size(), 2u);
}

TEST_F(HistoryWriterTest, FinishWaitsForTheSaveInProgressOnTheWritersThread) {
  testing::Gate gate;
  // `held` makes only the first replacement stop at the gate; later writes pass straight through.
  bool held = false;
  on_replace = [&](const std::string&) {
    if (held) return;
    held = true;
    gate.pass();
  };
  HistoryWriter writer(store(), listener());
  const std::uint64_t first = writer.save(snapshot("a"));
  // Waits until the writer's thread is inside the write of "a", so "b" and "c" queue behind it and
  // merge into one save of "c".
  gate.wait_until_arrived();
  writer.save(snapshot("b"));
  const std::uint64_t last = writer.save(snapshot("c"));
  gate.open();
  // `finish` must wait for the write held at the gate and then for the merged save.
  writer.finish();

  // The save of "b" was merged into "c", so it gets no outcome.
  EXPECT_EQ(heard(), (std::vector<Heard>{{first, Request::SAVE, false}, {last, Request::SAVE, false}}));
  EXPECT_TRUE(holds(written(), "c"));
}

}  // namespace
}  // namespace kovra
