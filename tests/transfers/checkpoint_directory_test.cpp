/*
 * Tests the checkpoint and output folder checks. It covers the three path forms and their
 * normalisations, lstat snapshots and the rules applied to links, hard links, sizes and reparse
 * flags, and the pinned-directory scope, which hands work a folder and checks on exit that it was
 * not swapped. Refusals are compared by message through file_error_message, except a missing
 * folder, which keeps its errno. in_folder sets and restores the current folder for the
 * relative-path cases.
 */
#include "app/transfers/checkpoint_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/transfers/path_forms.h"
#include "tests/rename/rename_fixtures.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using testing::file_error_message;
using testing::ScratchFolder;
namespace fs = std::filesystem;

// Runs `action` with the current folder set to `folder`.
template <typename Action>
void in_folder(const fs::path& folder, Action&& action) {
  // The previous folder is restored whether action returns or throws, so a failing case cannot
  // leave later tests running in the scratch folder.
  const fs::path previous = fs::current_path();
  fs::current_path(folder);
  try {
    action();
  } catch (...) {
    fs::current_path(previous);
    throw;
  }
  fs::current_path(previous);
}

TEST(PathForms, KeepTheirOwnNormalisations) {
  // written_form collapses repeated and "." separators and drops a trailing one but keeps "..".
  // chain_form also folds ".." as text, and ".." above the root stays at the root. identity_form
  // leaves the path as written.
  EXPECT_EQ(written_form("a//b/./c/").native(), "a/b/c");
  EXPECT_EQ(written_form("a/../b").native(), "a/../b");
  EXPECT_EQ(written_form("./").native(), ".");
  EXPECT_EQ(chain_form("/a/./b/../c//").native(), "/a/c");
  EXPECT_EQ(chain_form("/..").native(), "/");
  EXPECT_EQ(identity_form("/a/../b/./c"), "/a/../b/./c");
  // A bare name's parent is ".", and a name at the root has "/" as its parent.
  EXPECT_EQ(written_parent("x.part").native(), ".");
  EXPECT_EQ(written_parent("/x.part").native(), "/");
  EXPECT_EQ(name_extension("/a/clip.mp4"), ".mp4");
  // A name that starts with a dot and a name that ends with a dot both have no extension.
  EXPECT_EQ(name_extension("/a/.hidden"), "");
  EXPECT_EQ(name_extension("/a/name."), "");
}

TEST(Snapshots, SayWhatIsSafe) {
  ScratchFolder scratch;
  testing::write_file(scratch / "file", "abcd");
  fs::create_symlink(scratch / "file", scratch / "link");
  // Because twin is a hard link, file and twin each have two links, while single has one link and
  // the same content.
  fs::create_hard_link(scratch / "file", scratch / "twin");
  testing::write_file(scratch / "single", "abcd");

  const auto link = *lstat_snapshot(scratch / "link");
  EXPECT_TRUE(is_reparse_snapshot(link));
  EXPECT_FALSE(is_reparse_snapshot(*lstat_snapshot(scratch / "single")));
  FileSnapshot flagged = *lstat_snapshot(scratch / "single");
  // Setting the reparse attribute by hand shows that the flag alone makes even a regular file
  // count as a reparse point.
  flagged.file_attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  EXPECT_TRUE(is_reparse_snapshot(flagged));

  EXPECT_NO_THROW(require_safe_directory_snapshot(*lstat_snapshot(scratch.path())));
  // A regular file is refused as a directory.
  EXPECT_EQ(file_error_message([&] { require_safe_directory_snapshot(*lstat_snapshot(scratch / "single")); }),
            "unsafe checkpoint directory");

  const auto single = *lstat_snapshot(scratch / "single");
  EXPECT_NO_THROW(require_regular_checkpoint(single));
  // The second argument is checked against the file's four bytes: 4 passes and 3 is refused.
  EXPECT_NO_THROW(require_regular_checkpoint(single, 4));
  EXPECT_EQ(file_error_message([&] { require_regular_checkpoint(single, 3); }), "unsafe checkpoint file");
  // A symbolic link and a file with a second hard link are both refused.
  for (const char* name : {"link", "twin"}) {
    EXPECT_EQ(file_error_message([&] { require_regular_checkpoint(*lstat_snapshot(scratch / name)); }),
              "unsafe checkpoint file")
        << name;
  }
  // A directory is refused as a checkpoint file.
  EXPECT_EQ(file_error_message([&] { require_regular_checkpoint(*lstat_snapshot(scratch.path())); }),
            "unsafe checkpoint file");
}

TEST(PinnedDirectory, RefusesLinksAnywhereOnTheChain) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "real/inner");
  fs::create_directory_symlink(scratch / "real", scratch / "ancestor-link");
  fs::create_directory_symlink(scratch / "real/inner", scratch / "last-link");
  testing::write_file(scratch / "file", "");

  // A link as an ancestor, a link as the last level and a regular file are each refused, both by
  // the pinned scope and by the call that creates folders.
  for (const fs::path& unsafe : {scratch / "ancestor-link/inner", scratch / "last-link", scratch / "file"}) {
    EXPECT_EQ(file_error_message([&] { with_pinned_checkpoint_directory(unsafe, [](PinnedDirectory&) {}); }),
              "unsafe checkpoint directory")
        << unsafe;
    EXPECT_EQ(file_error_message([&] { ensure_safe_output_directory(unsafe / "new"); }), "unsafe checkpoint directory")
        << unsafe;
  }
  // The refused creation under the link leaves nothing in the real folder the link points to.
  EXPECT_FALSE(testing::entry_exists(scratch / "real/inner/new"));
}

// The write probe leaves a writable folder as it found it and refuses one
// where no file can be made (as root, with the permission-bypassing
// capabilities dropped for the probe).
TEST(OutputFolderProbe, LeavesAWritableFolderAsItWasAndRefusesAReadOnlyOne) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "open");
  probe_output_directory_writable(scratch / "open");
  EXPECT_TRUE(fs::is_empty(scratch / "open"));

  fs::create_directories(scratch / "closed");
  // Read and execute only: the folder can be listed and entered, but no entry can be created in
  // it.
  fs::permissions(scratch / "closed", fs::perms::owner_read | fs::perms::owner_exec);
  std::string refusal;
  {
    // The refusal is captured inside this scope, where permissions are enforced even for root as
    // the comment above says. The folder's permissions are restored after the scope ends.
    rename::testing::PermissionsEnforced enforced;
    if (!rename::testing::PermissionsEnforced::active(scratch.path())) {
      // Permissions are restored before skipping, just as on the normal path.
      fs::permissions(scratch / "closed", fs::perms::owner_all);
      GTEST_SKIP() << "file permissions cannot be enforced here";
    }
    refusal = file_error_message([&] { probe_output_directory_writable(scratch / "closed"); });
  }
  fs::permissions(scratch / "closed", fs::perms::owner_all);
  EXPECT_EQ(refusal, "output folder is not writable");
  // The refused probe also leaves no file behind.
  EXPECT_TRUE(fs::is_empty(scratch / "closed"));
  // A missing folder gets a different message from a read-only one.
  EXPECT_EQ(file_error_message([&] { probe_output_directory_writable(scratch / "missing"); }),
            "checkpoint directory missing");
}

TEST(PinnedDirectory, HandsOverTheFoldedAbsolutePathAndAnAnchor) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "x");
  fs::create_directories(scratch / "y");
  testing::write_file(scratch / "y/f", "1");
  fs::create_directory_symlink(scratch / "y", scratch / "link");

  // ".." folds as text: "link/../y" names y although "link" is a link.
  in_folder(scratch.path(), [&] {
    // ".." after "link" folds to scratch/y without following the link, and the path handed over is
    // absolute, built from the current folder.
    with_pinned_checkpoint_directory("link/../y", [&](PinnedDirectory& pinned) {
      EXPECT_EQ(pinned.path(), scratch / "y");
      // entry_status looks names up inside the pinned folder: an existing name gives a value and a
      // missing one gives none.
      EXPECT_TRUE(pinned.entry_status("f").has_value());
      EXPECT_FALSE(pinned.entry_status("missing").has_value());
    });
  });
  // The root alone is a chain of one folder.
  EXPECT_NO_THROW(with_pinned_checkpoint_directory("/", [](PinnedDirectory& pinned) { EXPECT_EQ(pinned.path(), "/"); }));
  // A missing folder is the system's not-found error.
  try {
    // Unlike the safety refusals, a missing folder surfaces as posix::FileError carrying errno
    // ENOENT.
    with_pinned_checkpoint_directory(scratch / "missing", [](PinnedDirectory&) {});
    FAIL() << "no error";
  } catch (const posix::FileError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
  }
}

TEST(PinnedDirectory, ReportsAFolderSwappedDuringTheWork) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "out/sub");
  // The work's return value comes back out of the scope.
  const int result = with_pinned_checkpoint_directory(scratch / "out", [](PinnedDirectory&) { return 7; });
  EXPECT_EQ(result, 7);

  // Replaced by a new empty folder of the same name.
  EXPECT_EQ(file_error_message([&] {
              // The name still leads to a folder on exit, but a different one, so the exit check
              // tells folders apart by more than their path.
              with_pinned_checkpoint_directory(scratch / "out/sub", [&](PinnedDirectory&) {
                fs::rename(scratch / "out/sub", scratch / "out/old");
                fs::create_directory(scratch / "out/sub");
              });
            }),
            "checkpoint directory changed");
  // An ancestor turned into a link to the very folder that was there.
  EXPECT_EQ(file_error_message([&] {
              // Here the path still reaches the same folder, but through a link, so the exit check
              // reports the chain as unsafe rather than changed.
              with_pinned_checkpoint_directory(scratch / "out/sub", [&](PinnedDirectory&) {
                fs::rename(scratch / "out", scratch / "moved");
                fs::create_directory_symlink(scratch / "moved", scratch / "out");
              });
            }),
            "unsafe checkpoint directory");
}

TEST(PinnedDirectory, TheWorksOwnErrorWinsAndSkipsTheExitCheck) {
  ScratchFolder scratch;
  fs::create_directories(scratch / "out");
  // The work removes the folder and then throws. The logic_error comes out unchanged, so no
  // exit-check error replaces it.
  EXPECT_THROW(with_pinned_checkpoint_directory(scratch / "out",
                                                [&](PinnedDirectory&) {
                                                  fs::remove(scratch / "out");
                                                  throw std::logic_error("work failed");
                                                }),
               std::logic_error);
}

TEST(EnsureSafeOutputDirectory, CreatesMissingLevelsOneAtATime) {
  ScratchFolder scratch;
  const fs::path deep = scratch / "a/b/c";
  // Each missing level of a/b/c is created, and the second call finds all of them and succeeds.
  ensure_safe_output_directory(deep);
  EXPECT_TRUE(fs::is_directory(deep));
  ensure_safe_output_directory(deep);  // an existing safe folder is fine

  // Relative paths are taken against the current folder.
  in_folder(scratch.path(), [&] { ensure_safe_output_directory("rel/one"); });
  EXPECT_TRUE(fs::is_directory(scratch / "rel/one"));

  // A level below a link is never created.
  fs::create_directory_symlink(scratch / "a", scratch / "via-link");
  // via-link points at a, so creating x/y under it would land in a/x. The refusal leaves a/x
  // absent.
  EXPECT_EQ(file_error_message([&] { ensure_safe_output_directory(scratch / "via-link/x/y"); }),
            "unsafe checkpoint directory");
  EXPECT_FALSE(testing::entry_exists(scratch / "a/x"));
}

}  // namespace
}  // namespace kovra::transfers
