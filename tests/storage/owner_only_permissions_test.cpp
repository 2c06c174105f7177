/*
 * Tests the owner-only permission helpers. harden_file_permissions narrows a regular file to 0600
 * and refuses links and special files. create_private_folders makes missing folders with no group
 * or other bits. tighten_private_folder tightens only the user's own open folders, and
 * tighten_state_folders applies it to a list without stopping on errors.
 * windows_user_only_dacl_sddl validates a SID and builds an access string from it. Failures arrive
 * as posix::FileError, which error_of turns into its error number. Cases that need another user
 * run only as root.
 */
#include "app/storage/owner_only_permissions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// lstat examines a link itself rather than its target. The 07777 mask keeps the set-id and sticky
// bits, so those are compared too.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Returns the error number carried by a FileError, or 0 when the action does not throw. Any other
// exception passes through.
int error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const posix::FileError& error) {
    return error.error_number();
  }
  return 0;
}

// Narrows `file` from each mode; true when every one ends at 0600.
bool narrows_from_every_mode(const fs::path& file) {
  // The file is created once. Each mode is then set with chmod, including 0200 and 0000, where the
  // owner cannot read it.
  std::ofstream(file) << "x";
  for (mode_t mode : {0644, 0755, 0200, 0000}) {
    if (::chmod(file.c_str(), mode) != 0) return false;
    harden_file_permissions(file);
    if (mode_of(file) != 0600u) return false;
  }
  return true;
}

TEST(OwnerOnlyPermissionsTest, NarrowsARegularFileToItsOwner) {
  TemporaryFolder temp;
  EXPECT_TRUE(narrows_from_every_mode(temp.path() / "key"));
}

// An owner who may not read the file (0200, 0000) still narrows it; root
// reads everything, so as root the check runs in a child of another user.
TEST(OwnerOnlyPermissionsTest, NarrowsAFileItsOwnerMayNotRead) {
  TemporaryFolder temp;
  if (::geteuid() != 0) {
    EXPECT_TRUE(narrows_from_every_mode(temp.path() / "key"));
    return;
  }
  // Handing the folder to NOBODY lets the child, once it runs as that uid, create its file there.
  constexpr uid_t NOBODY = 65534;
  ASSERT_EQ(::chown(temp.path().c_str(), NOBODY, NOBODY), 0);
  // The child reports only through its exit status. _exit skips unwinding, so temp's destructor
  // never runs in the child.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ok = false;
    try {
      // setgid must come before setuid, because once root is dropped the group can no longer be
      // changed. Any exception counts as a failure.
      ok = ::setgid(NOBODY) == 0 && ::setuid(NOBODY) == 0 && narrows_from_every_mode(temp.path() / "key");
    } catch (...) {
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // The check passes only if the child exited normally with status 0.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(OwnerOnlyPermissionsTest, RefusesMissingFilesLinksAndSpecialFiles) {
  TemporaryFolder temp;
  // A missing file gives ENOENT and is not created.
  EXPECT_EQ(error_of([&] { harden_file_permissions(temp.path() / "missing"); }), ENOENT);
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));

  const fs::path target = temp.path() / "target";
  std::ofstream(target) << "x";
  ::chmod(target.c_str(), 0644);
  fs::create_symlink(target, temp.path() / "link");
  // The link is refused with ELOOP instead of being followed, and its target keeps mode 0644.
  EXPECT_EQ(error_of([&] { harden_file_permissions(temp.path() / "link"); }), ELOOP);
  EXPECT_EQ(mode_of(target), 0644u) << "the link's target is not touched";

  const fs::path fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // A FIFO and a directory are both refused with posix::EFTYPE_NOT_REGULAR, and their modes are
  // left as they were.
  EXPECT_EQ(error_of([&] { harden_file_permissions(fifo); }), posix::EFTYPE_NOT_REGULAR);
  EXPECT_EQ(mode_of(fifo), 0644u);
  EXPECT_EQ(error_of([&] { harden_file_permissions(temp.path()); }), posix::EFTYPE_NOT_REGULAR);
}

TEST(OwnerOnlyPermissionsTest, CreatesMissingFoldersPrivateAndLeavesExistingOnes) {
  TemporaryFolder temp;
  ::chmod(temp.path().c_str(), 0755);
  const fs::path deep = temp.path() / "a" / "b" / "c";
  // The trailing slash must not matter. All three levels are created private, the 0755 parent is
  // left alone, and a second call on existing folders does not throw.
  create_private_folders(deep / "");
  for (const fs::path& folder : {temp.path() / "a", temp.path() / "a" / "b", deep}) {
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(mode_of(folder) & 0077, 0u) << folder;
  }
  EXPECT_EQ(mode_of(temp.path()), 0755u);
  EXPECT_NO_THROW(create_private_folders(deep));

  std::ofstream(temp.path() / "file") << "x";
  // A path that runs through a regular file fails with ENOTDIR.
  EXPECT_EQ(error_of([&] { create_private_folders(temp.path() / "file" / "below"); }), ENOTDIR);
}

// A state folder an earlier version left open to others is tightened; what
// is not plainly one of the user's own folders is left as it is.
TEST(OwnerOnlyPermissionsTest, TightensTheUsersOwnOpenFoldersOnly) {
  TemporaryFolder temp;
  struct Case {
    const char* name;
    mode_t mode;
    mode_t after;
  };
  // Group or other bits and set-group-id are cleared, leaving 0700. Modes 0700 and 0500 are
  // already private, so the call returns false for them. A sticky 01777 folder counts as shared
  // and is left as it is. The return value is true only when the mode changed.
  const std::vector<Case> cases{
      {"open to all", 0755, 0700},        {"open to the group", 0750, 0700}, {"writable by all", 0777, 0700},
      {"set-group-id", 02775, 0700},      {"owner-only", 0700, 0700},        {"owner may only read", 0500, 0500},
      {"shared, with the sticky bit", 01777, 01777},
  };
  for (const Case& c : cases) {
    const fs::path folder = temp.path() / c.name;
    fs::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0) << c.name;
    EXPECT_EQ(tighten_private_folder(folder), c.after != c.mode) << c.name;
    EXPECT_EQ(mode_of(folder), c.after) << c.name;
  }

  // A missing folder gives false and is not created.
  EXPECT_FALSE(tighten_private_folder(temp.path() / "missing"));
  EXPECT_FALSE(fs::exists(temp.path() / "missing"));

  const fs::path open_folder = temp.path() / "open elsewhere";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  fs::create_directory_symlink(open_folder, temp.path() / "link");
  EXPECT_FALSE(tighten_private_folder(temp.path() / "link"));
  EXPECT_EQ(mode_of(open_folder), 0755u) << "a link is never followed";

  const fs::path file = temp.path() / "file";
  std::ofstream(file) << "x";
  ::chmod(file.c_str(), 0644);
  EXPECT_FALSE(tighten_private_folder(file));
  EXPECT_EQ(mode_of(file), 0644u);

  // Only root can hand a folder to another user.
  if (::geteuid() == 0) {
    constexpr uid_t NOBODY = 65534;
    ASSERT_EQ(::chown(open_folder.c_str(), NOBODY, NOBODY), 0);
    // A folder owned by another uid gives false and keeps its open mode.
    EXPECT_FALSE(tighten_private_folder(open_folder));
    EXPECT_EQ(mode_of(open_folder), 0755u) << "another user's folder";
  }

  // The start-up call goes on past a folder it cannot examine.
  const fs::path later = temp.path() / "later";
  fs::create_directory(later);
  ::chmod(later.c_str(), 0755);
  // A 300-character name throws ENAMETOOLONG when passed alone. In the list, tighten_state_folders
  // goes on past it and past the regular file, and still tightens later to 0700.
  EXPECT_EQ(error_of([&] { tighten_private_folder(temp.path() / std::string(300, 'n')); }), ENAMETOOLONG);
  EXPECT_NO_THROW(tighten_state_folders({temp.path() / std::string(300, 'n'), file, later}));
  EXPECT_EQ(mode_of(later), 0700u);
}

TEST(OwnerOnlyPermissionsTest, BuildsTheWindowsUserOnlyAccessList) {
  // The SID is placed unchanged inside "D:P(A;;FA;;;" and ")".
  EXPECT_EQ(windows_user_only_dacl_sddl("S-1-5-18"), "D:P(A;;FA;;;S-1-5-18)");
  std::string fifteen_groups = "S-1";
  for (int i = 0; i < 15; ++i) fifteen_groups += "-" + std::to_string(i);
  // Fifteen numeric parts after "S-1" are accepted; adding "-15" makes sixteen, which is refused.
  EXPECT_EQ(windows_user_only_dacl_sddl(fifteen_groups), "D:P(A;;FA;;;" + fifteen_groups + ")");

  // The 184-character SID is accepted, while one more leading digit is refused.
  const std::string longest = "S-" + std::string(152, '7') + std::string("-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1");
  ASSERT_EQ(longest.size(), 184u);
  EXPECT_NO_THROW(windows_user_only_dacl_sddl(longest));

  // Refused inputs: too few parts, a lowercase "s", trailing whitespace, an empty string, an empty
  // or missing part, and a non-ASCII digit.
  for (const std::string& refused :
       {std::string("S-1"), std::string("s-1-5-18"), std::string("S-1-5-18 "), std::string("S-1-5-18\n"),
        std::string(""), fifteen_groups + "-15", "S-" + std::string(153, '7') + "-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1",
        std::string("S-1-5-"), std::string("S--5"), std::string("S-1-\u0665")}) {
    try {
      windows_user_only_dacl_sddl(refused);
      ADD_FAILURE() << "accepted: " << refused;
    } catch (const posix::FileError& error) {
      EXPECT_STREQ(error.what(), "invalid Windows user SID") << refused;
    }
  }
}

}  // namespace
}  // namespace kovra
