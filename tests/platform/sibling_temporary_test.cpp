#include "app/platform/sibling_temporary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "tests/support/file_contents.h"
#include "tests/support/temporary_folder.h"

namespace kovra::posix {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

const std::string HEX16 = "0123456789abcdef";
const std::string HEX32 = HEX16 + "fedcba9876543210";

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(SiblingTemporaryTest, NamesAreMatchedExactly) {
  struct Case {
    std::string name;
    bool matches;
  };
  const Case cases[] = {
      {".local_history.json." + HEX32 + ".tmp", true},
      {"local_history.json." + HEX32 + ".tmp", false},               // not hidden
      {".local_history.json." + HEX32.substr(1) + ".tmp", false},    // 31 digits
      {".local_history.json." + HEX32 + "0.tmp", false},             // 33 digits
      {".local_history.json." + HEX16 + ".tmp", false},              // another writer's length
      {".local_history.json.0123456789ABCDEFfedcba9876543210.tmp", false},  // upper case
      {".local_history.json.0123456789abcdefgedcba9876543210.tmp", false},  // not hexadecimal
      {".local_history.json." + HEX32 + ".tmp2", false},
      {".local_history.json." + HEX32 + ".TMP", false},
      {".local_history.json-" + HEX32 + ".tmp", false},
      {".local_history.jsonx" + HEX32 + ".tmp", false},
      {".other.json." + HEX32 + ".tmp", false},                      // another file's
      {".xlocal_history.json." + HEX32 + ".tmp", false},
      {".local_history.json.json." + HEX32 + ".tmp", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_sibling_temporary_name(c.name, "local_history.json", 32), c.matches) << c.name;
  }
  EXPECT_TRUE(is_sibling_temporary_name(".journal." + HEX16 + ".tmp", "journal", 16));
  EXPECT_FALSE(is_sibling_temporary_name(".." + HEX16 + ".tmp", "", 16)) << "a file has a name";
}

// A killed writer's temporary goes, a live writer's stays, and so does
// everything that is not exactly such a temporary: other names, another
// file's temporaries, links (and what they lead to), folders and FIFOs.
TEST(SiblingTemporaryTest, RemovesOnlyTheFilesOwnAbandonedTemporaries) {
  testing::TemporaryFolder temp;
  const fs::path folder = temp.path() / "state";
  const fs::path file = folder / "local_history.json";
  write_file(file, "the history");
  const auto temporary = [&](const std::string& digits) { return "." + file.filename().string() + "." + digits + ".tmp"; };

  const std::string abandoned = temporary(HEX32);
  const std::string abandoned_too = temporary(std::string(32, 'f'));
  write_file(folder / abandoned, std::string(100000, 'x'));
  write_file(folder / abandoned_too, "");
  const std::set<std::string> left = {
      "local_history.json",
      temporary(HEX16),                                    // another length
      temporary("0123456789ABCDEFfedcba9876543210"),       // upper case
      ".other.json." + HEX32 + ".tmp",                     // another file's
      "local_history.json." + HEX32 + ".tmp",              // not hidden
      temporary(HEX32) + ".bak",
      "victim",
  };
  for (const std::string& name : left) {
    if (!fs::exists(folder / name)) write_file(folder / name, "keep " + name);
  }
  const std::string link = temporary(std::string(32, '1'));
  fs::create_symlink(folder / "victim", folder / link);
  const std::string dangling = temporary(std::string(32, '2'));
  fs::create_symlink(folder / "nowhere", folder / dangling);
  const std::string subfolder = temporary(std::string(32, '3'));
  fs::create_directory(folder / subfolder);
  write_file(folder / subfolder / "inside", "x");
  const std::string fifo = temporary(std::string(32, '4'));
  ASSERT_EQ(::mkfifo((folder / fifo).c_str(), 0600), 0);
  // A live writer's: created and locked as every writer does.
  const std::string live_digits(32, '5');
  LockedTemporary live = create_locked_temporary([&] { return folder / temporary(live_digits); }, 0600);

  const std::vector<std::string> removed = remove_leftover_temporaries(file, 32);
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), (std::set<std::string>{abandoned, abandoned_too}));
  std::set<std::string> expected = left;
  expected.insert({link, dangling, subfolder, fifo, live.path.filename().string()});
  EXPECT_EQ(entries(folder), expected);
  EXPECT_EQ(read_file(folder / "victim"), "keep victim") << "a link is never followed";
  EXPECT_TRUE(fs::exists(folder / subfolder / "inside"));

  // Once its writer has let go, it is a leftover like the others.
  live.fd.reset();
  EXPECT_EQ(remove_leftover_temporaries(file, 32), std::vector<std::string>{live.path.filename().string()});
  EXPECT_TRUE(remove_leftover_temporaries(folder / "missing" / "file", 32).empty()) << "no folder, nothing to do";
}

// A writer's lock goes with its process, so what a killed writer left is
// removed, while another process's live temporary is not.
TEST(SiblingTemporaryTest, TheLockOfAKilledWriterIsGoneAndALiveOnesHolds) {
  testing::TemporaryFolder temp;
  const fs::path file = temp.path() / "file";
  const auto fresh = [&](char digit) {
    return [&file, digit] { return file.parent_path() / (".file." + std::string(16, digit) + ".tmp"); };
  };
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  // Forked before any thread of this test runs: both children only make
  // plain system calls.
  const pid_t killed = ::fork();
  if (killed == 0) {
    LockedTemporary temporary = create_locked_temporary(fresh('a'), 0600);
    ::raise(SIGKILL);
    ::_exit(1);
  }
  ASSERT_GT(killed, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(killed, &status, 0), killed);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t living = ::fork();
  if (living == 0) {
    ::close(release[1]);
    LockedTemporary temporary = create_locked_temporary(fresh('b'), 0600);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
    // Holds its temporary until the parent closes the pipe.
    while (::read(release[0], &byte, 1) > 0) {
    }
    ::_exit(0);
  }
  ASSERT_GT(living, 0);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the second child created its temporary";

  EXPECT_EQ(remove_leftover_temporaries(file, 16), std::vector<std::string>{".file." + std::string(16, 'a') + ".tmp"});
  EXPECT_EQ(entries(temp.path()), std::set<std::string>{".file." + std::string(16, 'b') + ".tmp"});

  ::close(release[1]);
  ASSERT_EQ(::waitpid(living, &status, 0), living);
  EXPECT_EQ(remove_leftover_temporaries(file, 16), std::vector<std::string>{".file." + std::string(16, 'b') + ".tmp"});
  ::close(ready[0]);
  ::close(ready[1]);
}

// The private files' writer (the rename journal, the session file) removes
// what an earlier write of the same file left, and nothing of another file.
TEST(SiblingTemporaryTest, APrivateFileWriteRemovesItsFilesLeftovers) {
  testing::TemporaryFolder temp;
  const fs::path file = temp.path() / "journal.json";
  const std::string own = ".journal.json." + HEX16 + ".tmp";
  const std::string other = ".session.json." + HEX16 + ".tmp";
  const std::string longer = ".journal.json." + HEX32 + ".tmp";
  for (const std::string& name : {own, other, longer}) write_file(temp.path() / name, "left");

  write_private_file_atomically(file, to_bytes("written"));
  EXPECT_EQ(read_file(file), "written");
  EXPECT_EQ(entries(temp.path()), (std::set<std::string>{"journal.json", other, longer}));
}

}  // namespace
}  // namespace kovra::posix
