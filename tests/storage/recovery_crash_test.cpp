// Crashes at any point: a child process saving, replacing, ending and
// deleting records is killed with SIGKILL at a file call picked by a seeded
// random source, many times over one folder. After every crash a load must
// succeed, return every record whose save completed (with the content of the
// last completed save), and never return a task whose end was recorded.
//
// The child is a fork of this test program, or the program run again with
// the disabled test below when other threads make a fork unsafe.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>

#include "tests/storage/recovery_fixture.h"
#include "tests/support/child_test_run.h"

namespace kovra::recovery::testing {
namespace {

constexpr const char* FOLDER_VARIABLE = "KOVRA_RECOVERY_CRASH_FOLDER";
constexpr const char* JOURNAL_VARIABLE = "KOVRA_RECOVERY_CRASH_JOURNAL";
constexpr const char* KILL_AT_VARIABLE = "KOVRA_RECOVERY_CRASH_KILL_AT";
constexpr const char* RUN_VARIABLE = "KOVRA_RECOVERY_CRASH_RUN";
constexpr std::size_t STEPS_PER_RUN = 5;

// The real file calls without their syncs (a killed process loses nothing
// that reached the kernel), stopping the process at the chosen call among
// those that change something (reads and status calls change nothing, so a
// kill there equals one after the call before): before it, or after it for
// odd numbers; a write is cut in half.
class KillingFileOps : public RecoveryFileOps {
 public:
  explicit KillingFileOps(long kill_at) : kill_at_(kill_at) {}
  long calls() const { return calls_; }

  std::optional<struct stat> lstat(const fs::path& p) const override { return RecoveryFileOps::lstat(p); }
  std::optional<struct stat> stat(const fs::path& p) const override { return RecoveryFileOps::stat(p); }
  struct stat fstat(int fd) const override { return RecoveryFileOps::fstat(fd); }
  int open(const fs::path& p, int flags, mode_t mode) const override {
    return after(tick(), RecoveryFileOps::open(p, flags, mode));
  }
  std::size_t read(int fd, std::uint8_t* d, std::size_t n) const override { return RecoveryFileOps::read(fd, d, n); }
  void write_all(int fd, const std::uint8_t* d, std::size_t n) const override {
    if (tick() == Kill::AFTER) {
      RecoveryFileOps::write_all(fd, d, n / 2);
      ::raise(SIGKILL);
    }
    RecoveryFileOps::write_all(fd, d, n);
  }
  void fsync(int) const override { after(tick(), 0); }
  void close(int fd) const override { after(tick(), (RecoveryFileOps::close(fd), 0)); }
  void rewind(int fd) const override { RecoveryFileOps::rewind(fd); }
  bool try_lock_exclusive(int fd) const override { return after(tick(), RecoveryFileOps::try_lock_exclusive(fd)); }
  void unlock(int fd) const override { after(tick(), (RecoveryFileOps::unlock(fd), 0)); }
  void rename(const fs::path& a, const fs::path& b) const override { after(tick(), (RecoveryFileOps::rename(a, b), 0)); }
  void unlink(const fs::path& p) const override { after(tick(), (RecoveryFileOps::unlink(p), 0)); }
  void make_directory(const fs::path& p, mode_t m) const override {
    after(tick(), (RecoveryFileOps::make_directory(p, m), 0));
  }
  void sync_directory(const fs::path&) const override { after(tick(), 0); }
  std::vector<std::string> list_directory(const fs::path& p, std::size_t n) const override {
    return RecoveryFileOps::list_directory(p, n);
  }

 private:
  enum class Kill { NO, AFTER };
  Kill tick() const {
    if (++calls_ != kill_at_) return Kill::NO;
    if (kill_at_ % 2 == 0) ::raise(SIGKILL);
    return Kill::AFTER;
  }
  template <typename T>
  static T after(Kill kill, T value) {
    if (kill == Kill::AFTER) ::raise(SIGKILL);
    return value;
  }

  long kill_at_;
  mutable long calls_ = 0;
};

std::string run_id(long run, std::size_t step) { return numbered_id(static_cast<std::size_t>(run) * 100 + step); }

// The journal: one line before and one after every operation of the child.
class Journal {
 public:
  explicit Journal(const char* path) : fd_(::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {}
  ~Journal() { ::close(fd_); }
  void line(const std::string& text) const {
    const std::string with_end = text + "\n";
    if (::write(fd_, with_end.data(), with_end.size()) != static_cast<ssize_t>(with_end.size())) std::abort();
  }

 private:
  int fd_;
};

// The child's work: five tasks saved twice each, every task but the last
// ended and its record deleted, one load on the way; each operation between
// two journal lines.
void run_workload(const fs::path& folder, const fs::path& journal_path, long run, long kill_at) {
  const Journal journal(journal_path.c_str());
  const auto ops = std::make_shared<KillingFileOps>(kill_at);
  RecoveryStoreOptions options;
  options.file_ops = ops;
  DpapiRecoveryStore store(folder, test_protector(), options);

  const auto step = [&](const std::string& what, const std::function<void()>& operation) {
    journal.line("begin " + what);
    operation();
    journal.line("done " + what);
  };
  for (std::size_t i = 0; i < STEPS_PER_RUN; ++i) {
    const std::string id = run_id(run, i);
    step("save " + id + " m1", [&] { store.save(record_for(id, "m1", DateTime::now_utc())); });
    step("save " + id + " m2", [&] { store.save(record_for(id, "m2", DateTime::now_utc())); });
    if (i > 0) {
      const std::string previous = run_id(run, i - 1);
      step("mark " + previous, [&] { store.mark_terminal(previous); });
      step("delete " + previous, [&] { store.delete_record(previous); });
    }
    if (i == 2) step("load", [&] { store.load_all(); });
  }
  journal.line("calls " + std::to_string(ops->calls()));
}

// The child when the test program runs it again (see run_child).
TEST(RecoveryCrashChild, DISABLED_Run) {
  const char* folder = std::getenv(FOLDER_VARIABLE);
  if (!folder) GTEST_SKIP() << "run by RecoveryCrashTest only";
  run_workload(folder, std::getenv(JOURNAL_VARIABLE), std::atol(std::getenv(RUN_VARIABLE)),
               std::atol(std::getenv(KILL_AT_VARIABLE)));
}

// What the journal of one run says about one task.
struct TaskHistory {
  std::set<std::string> begun;  // "save m1", "save m2", "mark", "delete"
  std::set<std::string> done;
};

std::map<std::string, TaskHistory> read_journal(const fs::path& path, long* calls) {
  std::map<std::string, TaskHistory> tasks;
  std::istringstream lines(read_file(path));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string phase, what, id, content;
    words >> phase >> what >> id >> content;
    if (phase == "calls") *calls = std::stol(what);
    if (what == "load" || id.empty()) continue;
    const std::string key = content.empty() ? what : what + " " + content;
    (phase == "begin" ? tasks[id].begun : tasks[id].done).insert(key);
  }
  return tasks;
}

pid_t spawn_child(const fs::path& folder, const fs::path& journal, long run, long kill_at);

bool single_threaded() {
  std::size_t threads = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++threads;
  return threads == 1;
}

// 1 when the child was killed, 0 when it finished, -1 when it failed. A
// single-threaded test process (as ctest runs it) forks the child, which
// costs next to nothing; otherwise the test program is run again.
int run_child(const fs::path& folder, const fs::path& journal, long run, long kill_at) {
  pid_t child = 0;
  if (single_threaded()) {
    child = ::fork();
    if (child == 0) {
      try {
        run_workload(folder, journal, run, kill_at);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
  } else {
    child = spawn_child(folder, journal, run, kill_at);
  }
  if (child < 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? 1 : -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

// The test program again, running only the disabled child test.
pid_t spawn_child(const fs::path& folder, const fs::path& journal, long run, long kill_at) {
  return kovra::testing::spawn_child_test("RecoveryCrashChild.DISABLED_Run",
                                          {std::string(FOLDER_VARIABLE) + "=" + folder.string(),
                                           std::string(JOURNAL_VARIABLE) + "=" + journal.string(),
                                           std::string(RUN_VARIABLE) + "=" + std::to_string(run),
                                           std::string(KILL_AT_VARIABLE) + "=" + std::to_string(kill_at)});
}

TEST(RecoveryCrashTest, NoSavedRecordIsLostAndNoEndedTaskComesBack) {
  kovra::testing::TemporaryFolder root;
  const fs::path folder = root.path() / "recovery";
  RecoveryStoreOptions options;
  // An hour ahead: the temporaries of the killed children count as stale.
  options.utc_clock = [] { return DateTime::now_utc().plus_microseconds(3'600'000'000LL); };
  options.file_ops = std::make_shared<KillingFileOps>(0);
  DpapiRecoveryStore checker(folder, test_protector(), options);

  std::mt19937 random(20250301);
  std::set<std::string> ended;
  long calls_per_run = 0;
  int killed = 0;
  constexpr long RUNS = 60;
  for (long run = 0; run <= RUNS; ++run) {
    const fs::path journal = root.path() / ("journal-" + std::to_string(run));
    // The first run is not killed: it tells how many calls a run makes.
    const long kill_at = run == 0 ? 0 : std::uniform_int_distribution<long>(1, calls_per_run)(random);
    const int result = run_child(folder, journal, run, kill_at);
    ASSERT_GE(result, 0) << "run " << run << ": the child failed";
    killed += result;
    long calls = 0;
    const auto tasks = read_journal(journal, &calls);
    if (run == 0) {
      ASSERT_GT(calls, 0);
      calls_per_run = calls;
    }

    std::vector<RecoveryRecord> loaded;
    ASSERT_NO_THROW(loaded = checker.load_all()) << "run " << run << " killed at " << kill_at;
    EXPECT_FALSE(has_temporary(folder)) << "run " << run;
    std::map<std::string, std::string> found;
    for (const auto& record : loaded) found[record.task_id()] = record.material();

    for (const auto& [id, history] : tasks) {
      const std::string label = "run " + std::to_string(run) + " killed at " + std::to_string(kill_at) + ": " + id;
      const auto at = found.find(id);
      const bool present = at != found.end();
      if (history.done.contains("mark")) ended.insert(id);
      if (history.begun.contains("mark") || history.begun.contains("delete")) {
        if (history.done.contains("mark") || history.done.contains("delete")) {
          EXPECT_FALSE(present) << label;
        }
        continue;
      }
      if (history.done.contains("save m2")) {
        EXPECT_TRUE(present && at->second == "m2") << label;
      } else if (history.done.contains("save m1")) {
        EXPECT_TRUE(present && (at->second == "m1" || (history.begun.contains("save m2") && at->second == "m2"))) << label;
      } else if (present) {
        EXPECT_EQ(at->second, "m1") << label;
      }
    }
    for (const auto& [id, material] : found) {
      EXPECT_FALSE(ended.contains(id)) << "run " << run << ": ended task " << id << " came back";
      EXPECT_TRUE(tasks.contains(id) && tasks.at(id).begun.contains("save m1")) << "run " << run << ": " << id;
    }
    // Retire what is left, so every run starts below the record limit.
    for (const auto& [id, material] : found) {
      checker.mark_terminal(id);
      ended.insert(id);
    }
  }
  EXPECT_GE(killed, RUNS / 2);  // most kill points fall inside a run
}

}  // namespace
}  // namespace kovra::recovery::testing
