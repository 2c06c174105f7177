// Crash safety of the rename journal: a child process runs a batch of 200
// renames and is killed with SIGKILL at a seeded point inside it (around a
// journal save or a move); after each kill the journal must settle every
// file under exactly one of its two names, and undo must restore them all.
// The child is this test program itself, running one disabled test.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>

#include "app/rename/batch_rename_service.h"
#include "app/rename/file_discovery.h"
#include "app/rename/rename_plan.h"
#include "tests/rename/rename_fixtures.h"
#include "tests/support/child_test_run.h"

namespace kovra::rename {
namespace {

using testing::entry_exists;
using testing::read_file;
using testing::RenameFolder;
using testing::write_file;
namespace fs = std::filesystem;

constexpr const char* CHILD_VARIABLE = "KOVRA_RENAME_CRASH_CHILD";
constexpr int FILES = 200;
// Hook points of one full batch: per file a save before and after the move
// (each with a point before and after the replacement) and the move itself.
constexpr int POINTS_PER_FILE = 6;

RenameOptions crash_rule() {
  RenameOptions options;
  options.name = "renamed";
  return options;
}

std::string original_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "file-%03d.dat", i);
  return name;
}

std::string renamed_name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "renamed_%03d.dat", i + 1);
  return name;
}

// The child: renames every file of the folder, killing itself with SIGKILL
// at the given hook point.
TEST(RenameCrashChild, DISABLED_RunBatch) {
  const char* spec = std::getenv(CHILD_VARIABLE);
  if (spec == nullptr) GTEST_SKIP() << "run only as the crash test's child";
  std::istringstream fields(spec);
  std::string files_folder, journal_path, kill_text;
  std::getline(fields, files_folder, '\n');
  std::getline(fields, journal_path, '\n');
  std::getline(fields, kill_text, '\n');
  const int kill_point = std::stoi(kill_text);

  int points = 0;
  const auto point = [&] {
    if (++points == kill_point) ::kill(::getpid(), SIGKILL);
  };
  const BatchRenameService service(journal_path, RenameServiceSeams{.journal = {.before_save = point, .after_save = point},
                                                                    .move = {.before_rename = point, .after_rename = point}});
  const DiscoveryResult found = discover_files({files_folder});
  const RenameBatchResult batch = service.execute(build_plan(found.paths, crash_rule()));
  for (const auto& item : batch.items) ASSERT_EQ(item.status, ResultStatus::success) << item.message;
}

bool on_tmpfs(const fs::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == 0x01021994;  // TMPFS_MAGIC
}

// Runs the child; true when it was killed (false when it finished).
bool run_child(const fs::path& files, const fs::path& journal, int kill_point) {
  const std::string variable =
      std::string(CHILD_VARIABLE) + "=" + files.string() + "\n" + journal.string() + "\n" + std::to_string(kill_point);
  const pid_t child = kovra::testing::spawn_child_test("RenameCrashChild.DISABLED_RunBatch", {variable});
  if (child < 0) throw std::runtime_error("the child could not be started");
  int status = 0;
  if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the child failed");
  return false;
}

TEST(RenameCrashTest, EveryKillLeavesEachFileUnderOneOfItsNames) {
  // Page-cache files survive a killed process; tmpfs spares the test the
  // disk syncs of hundreds of journal saves.
  const fs::path base = on_tmpfs("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  const int runs = on_tmpfs(base) ? 20 : 4;
  RenameFolder scratch(base);
  const fs::path files = scratch / "files";
  const fs::path journal = scratch / "state" / "rename-journal.json";
  fs::create_directory(files);
  for (int i = 0; i < FILES; ++i) write_file(files / original_name(i), "content of file " + std::to_string(i));

  std::mt19937 random(20240531);
  // Mostly inside the batch, now and then past its end.
  std::uniform_int_distribution<int> kill_points(1, FILES * POINTS_PER_FILE + 40);
  const BatchRenameService service(journal);
  int killed = 0;
  int partial = 0;  // runs killed with some files renamed and some not
  for (int run = 0; run < runs; ++run) {
    const int kill_point = run == 0 ? 1 : kill_points(random);
    killed += run_child(files, journal, kill_point) ? 1 : 0;

    // Settling: every file under exactly one of its two names, intact.
    const JournalState state = service.read_journal_state();
    int moved = 0;
    for (int i = 0; i < FILES; ++i) {
      const bool at_old = entry_exists(files / original_name(i));
      const bool at_new = entry_exists(files / renamed_name(i));
      ASSERT_NE(at_old, at_new) << "run " << run << " kill point " << kill_point << " file " << i;
      ASSERT_EQ(read_file(files / (at_old ? original_name(i) : renamed_name(i))),
                "content of file " + std::to_string(i));
      moved += at_new ? 1 : 0;
    }
    ASSERT_EQ(std::distance(fs::directory_iterator(files), fs::directory_iterator()), FILES);
    EXPECT_EQ(static_cast<int>(state.mappings.size()), moved) << "run " << run << " kill point " << kill_point;
    partial += moved > 0 && moved < FILES ? 1 : 0;

    const RenameBatchResult undo = service.undo();
    for (const auto& item : undo.items) ASSERT_EQ(item.status, ResultStatus::success) << item.message;
    EXPECT_EQ(static_cast<int>(undo.items.size()), moved);
    for (int i = 0; i < FILES; ++i) ASSERT_TRUE(entry_exists(files / original_name(i))) << "run " << run;
  }
  EXPECT_GT(killed, runs / 2);
  EXPECT_GT(partial, runs / 3);
}

}  // namespace
}  // namespace kovra::rename
