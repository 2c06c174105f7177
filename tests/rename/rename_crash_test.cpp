// Crash safety of the rename journal: a child process runs a batch of 200
// renames, which the engine takes in several groups (each announced in one
// save, moved, then settled in one save), and is killed with SIGKILL at a
// chosen point inside it; after each kill the journal must settle every file
// under exactly one of its two names, and undo must restore them all. A
// first full run records the order of saves and moves, from which the kills
// are placed between each group's announcing save and its moves, between its
// moves and its settling save, and at seeded points among the moves. The
// child is this test program itself, running one disabled test.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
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
// The child's hook points, as written into its trace: a journal save before
// and after it replaces the file, a move before and after the rename.
constexpr char SAVE_BEFORE = 'S';
constexpr char SAVE_AFTER = 's';
constexpr char MOVE_BEFORE = 'M';
constexpr char MOVE_AFTER = 'm';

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
// at the given hook point (counted from 1; 0 for none) and, when it gets
// that far, writing the sequence of hook points it passed to a trace file.
TEST(RenameCrashChild, DISABLED_RunBatch) {
  const char* spec = std::getenv(CHILD_VARIABLE);
  if (spec == nullptr) GTEST_SKIP() << "run only as the crash test's child";
  std::istringstream fields(spec);
  std::string files_folder, journal_path, kill_text, trace_path;
  std::getline(fields, files_folder, '\n');
  std::getline(fields, journal_path, '\n');
  std::getline(fields, kill_text, '\n');
  std::getline(fields, trace_path, '\n');
  const std::size_t kill_point = std::stoul(kill_text);

  std::string trace;
  const auto point = [&](char kind) {
    return [&trace, kind, kill_point] {
      trace.push_back(kind);
      if (trace.size() == kill_point) ::kill(::getpid(), SIGKILL);
    };
  };
  const BatchRenameService service(
      journal_path, RenameServiceSeams{.journal = {.before_save = point(SAVE_BEFORE), .after_save = point(SAVE_AFTER)},
                                       .move = {.before_rename = point(MOVE_BEFORE), .after_rename = point(MOVE_AFTER)}});
  const DiscoveryResult found = discover_files({files_folder});
  const RenameBatchResult batch = service.execute(build_plan(found.paths, crash_rule()));
  for (const auto& item : batch.items) ASSERT_EQ(item.status, ResultStatus::success) << item.message;
  if (!trace_path.empty()) std::ofstream(trace_path) << trace;
}

bool on_tmpfs(const fs::path& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == 0x01021994;  // TMPFS_MAGIC
}

// Runs the child; true when it was killed (false when it finished).
bool run_child(const fs::path& files, const fs::path& journal, std::size_t kill_point, const fs::path& trace = {}) {
  const std::string variable = std::string(CHILD_VARIABLE) + "=" + files.string() + "\n" + journal.string() + "\n" +
                               std::to_string(kill_point) + "\n" + trace.string();
  const pid_t child = kovra::testing::spawn_child_test("RenameCrashChild.DISABLED_RunBatch", {variable});
  if (child < 0) throw std::runtime_error("the child could not be started");
  int status = 0;
  if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return true;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the child failed");
  return false;
}

// Kill points (counted from 1) in a trace of a whole batch: for each group,
// right after its announcing save replaced the journal and before its first
// move, and after its last move but before its settling save replaced the
// journal; then `random_moves` seeded points among the moves.
std::vector<std::size_t> kill_points(const std::string& trace, int random_moves, int& groups) {
  std::set<std::size_t> points;
  std::vector<std::size_t> moves;
  groups = 0;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i] == SAVE_AFTER && i + 1 < trace.size() && trace[i + 1] == MOVE_BEFORE) {
      ++groups;
      points.insert(i + 1);
    }
    if (trace[i] == SAVE_BEFORE && i > 0 && trace[i - 1] == MOVE_AFTER) points.insert(i + 1);
    if (trace[i] == MOVE_BEFORE || trace[i] == MOVE_AFTER) moves.push_back(i + 1);
  }
  std::mt19937 random(20240531);
  std::shuffle(moves.begin(), moves.end(), random);
  for (int i = 0; i < random_moves && i < static_cast<int>(moves.size()); ++i) points.insert(moves[i]);
  return {points.begin(), points.end()};
}

TEST(RenameCrashTest, EveryKillLeavesEachFileUnderOneOfItsNames) {
  // Page-cache files survive a killed process; tmpfs spares the test the
  // disk syncs of the journal saves.
  const fs::path base = on_tmpfs("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  RenameFolder scratch(base);
  const fs::path files = scratch / "files";
  const fs::path journal = scratch / "state" / "rename-journal.json";
  const fs::path trace_file = scratch / "trace";
  fs::create_directory(files);
  for (int i = 0; i < FILES; ++i) write_file(files / original_name(i), "content of file " + std::to_string(i));
  std::set<std::string> renamed_names;
  for (int i = 0; i < FILES; ++i) renamed_names.insert(renamed_name(i));

  const BatchRenameService service(journal);
  // Settling: every file under exactly one of its two names, intact; the
  // journal reports exactly the renames in effect; undo restores them all.
  const auto settle_and_undo = [&](const std::string& run) {
    const JournalState state = service.read_journal_state();
    int moved = 0;
    for (int i = 0; i < FILES; ++i) {
      const bool at_old = entry_exists(files / original_name(i));
      const bool at_new = entry_exists(files / renamed_name(i));
      ASSERT_NE(at_old, at_new) << run << " file " << i;
      ASSERT_EQ(read_file(files / (at_old ? original_name(i) : renamed_name(i))),
                "content of file " + std::to_string(i));
      moved += at_new ? 1 : 0;
    }
    ASSERT_EQ(std::distance(fs::directory_iterator(files), fs::directory_iterator()), FILES);
    // Besides the renames, a batch that renamed nothing brings back the
    // undone rows of the batch before, which lead back to the old names.
    const auto renames = std::count_if(state.mappings.begin(), state.mappings.end(), [&](const RenameResult& mapping) {
      return renamed_names.contains(mapping.target.filename().string());
    });
    EXPECT_EQ(renames, moved) << run;

    const RenameBatchResult undo = service.undo();
    for (const auto& item : undo.items) ASSERT_EQ(item.status, ResultStatus::success) << item.message;
    EXPECT_EQ(static_cast<int>(undo.items.size()), moved) << run;
    for (int i = 0; i < FILES; ++i) ASSERT_TRUE(entry_exists(files / original_name(i))) << run;
  };

  // The whole batch once, to learn where its saves and moves fall.
  ASSERT_FALSE(run_child(files, journal, 0, trace_file));
  const std::string trace = read_file(trace_file);
  settle_and_undo("full run");
  int groups = 0;
  // On a disk, where every save is synced, the group boundaries alone.
  const std::vector<std::size_t> points = kill_points(trace, on_tmpfs(base) ? 6 : 0, groups);
  ASSERT_GE(groups, 3) << trace;

  int partial = 0;  // runs killed with some files renamed and some not
  for (const std::size_t point : points) {
    const std::string run = "kill point " + std::to_string(point) + " of " + std::to_string(trace.size());
    ASSERT_TRUE(run_child(files, journal, point)) << run;
    int moved = 0;
    for (int i = 0; i < FILES; ++i) moved += entry_exists(files / renamed_name(i)) ? 1 : 0;
    partial += moved > 0 && moved < FILES ? 1 : 0;
    settle_and_undo(run);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(partial, static_cast<int>(points.size()) / 2);
}

}  // namespace
}  // namespace kovra::rename
