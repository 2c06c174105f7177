/*
 * Exercises the checkpoint file helpers on real files in a scratch folder. They open an existing
 * partial in read, append or rewrite mode through a callback that receives the stream and the
 * status taken at open, read within a bound, query size and existence, unlink with guards, and
 * publish a verified partial under its final name. Each test builds plain files, links, fifos or
 * hard links, calls one helper, and checks the thrown message or errno and what is left on disk.
 * Publication tests install a hook that runs just before the rename, so a measurement, a competing
 * writer or a swap can act at that exact point.
 */
#include "app/transfers/checkpoint_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "app/domain/value_errors.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using testing::entry_exists;
using testing::file_error_message;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Pages of the file that the page cache holds but the disk does not have yet
// (dirty or being written); nothing where the system cannot tell (cachestat
// came with Linux 6.5, and tmpfs pages never reach a disk).
std::optional<std::uint64_t> unwritten_pages(const fs::path& path) {
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
  // Checking the parent folder first rules out tmpfs before any cachestat call. A failed statfs
  // also gives nullopt, so the caller skips rather than fails.
  struct statfs folder {};
  if (::statfs(path.parent_path().c_str(), &folder) != 0 || folder.f_type == TMPFS_MAGIC) return std::nullopt;
  // The two structs follow the kernel's cachestat range and result layouts field by field, and the
  // kernel fills them by position, so their member order must stay as written.
  struct {
    std::uint64_t offset = 0, length = 0;  // length 0: to the end of the file
  } range;
  struct {
    std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
  } counts{};
  constexpr long CACHESTAT = 451;  // the same number on both architectures
  // UniqueFd closes the descriptor on both return paths below.
  const posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid() || ::syscall(CACHESTAT, fd.get(), &range, &counts, 0) != 0) return std::nullopt;
  // Dirty plus writeback counts the pages that are not yet on disk. For a freshly written 1 MiB
  // file in a disk-backed folder this is normally above zero, and the sync test relies on that.
  return counts.dirty + counts.writeback;
#else
  return std::nullopt;
#endif
}

class CheckpointFileTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch;
  fs::path at(const std::string& name) const { return scratch / name; }
  // Hooks here capture test locals by reference, so clearing the hook keeps it from firing after a
  // test's frame is gone.
  void TearDown() override { set_before_checkpoint_rename_hook(nullptr); }
};

TEST_F(CheckpointFileTest, OpensExistingFilesInEachMode) {
  write_file(at("a.part"), "12345");
  // Read mode hands back whatever the callback returns. Reading 3 of the 5 bytes gives "123".
  const std::string head = to_string(open_checkpoint_file(
      at("a.part"), CheckpointMode::read, [](CheckpointStream& stream, const FileSnapshot&) { return stream.read(3); }));
  EXPECT_EQ(head, "123");

  // Append mode reports the size at open, which is 5, and writes land after the existing bytes,
  // giving 7 in all.
  open_checkpoint_file(at("a.part"), CheckpointMode::append, [](CheckpointStream& stream, const FileSnapshot& opened) {
    EXPECT_EQ(opened.size, 5);
    posix::write_all(stream.fd(), "67");
  });
  EXPECT_EQ(read_file(at("a.part")), "1234567");

  // Rewrite empties the file after the status is taken, so the one byte written becomes the whole
  // content.
  open_checkpoint_file(at("a.part"), CheckpointMode::rewrite, [](CheckpointStream& stream, const FileSnapshot& opened) {
    EXPECT_EQ(opened.size, 7);  // the status from before the file was emptied
    posix::write_all(stream.fd(), "x");
  });
  EXPECT_EQ(read_file(at("a.part")), "x");
}

TEST_F(CheckpointFileTest, CreatesNothingAndFollowsNoLink) {
  // Neither writing mode may create a file: each must fail with ENOENT and leave no entry under
  // the name.
  for (CheckpointMode mode : {CheckpointMode::rewrite, CheckpointMode::append}) {
    try {
      open_checkpoint_file(at("missing.part"), mode, [](CheckpointStream&, const FileSnapshot&) {});
      FAIL() << "opened a missing file";
    } catch (const posix::FileError& error) {
      EXPECT_EQ(error.error_number(), ENOENT);
    }
    EXPECT_FALSE(entry_exists(at("missing.part")));
  }

  // The link is refused with the unsafe message, and its target keeps its bytes.
  write_file(at("target"), "keep");
  fs::create_symlink(at("target"), at("link.part"));
  EXPECT_EQ(file_error_message([&] {
              open_checkpoint_file(at("link.part"), CheckpointMode::rewrite, [](CheckpointStream&, const FileSnapshot&) {});
            }),
            "unsafe checkpoint file");
  EXPECT_EQ(read_file(at("target")), "keep");

  // A fifo is refused by checkpoint_size as well, not only by the opener.
  ASSERT_EQ(::mkfifo(at("fifo.part").c_str(), 0600), 0);
  EXPECT_EQ(file_error_message([&] { checkpoint_size(at("fifo.part")); }), "unsafe checkpoint file");
}

TEST_F(CheckpointFileTest, ReportsAFileSwappedDuringUse) {
  write_file(at("a.part"), "old");
  // The callback appends, then moves the opened file away and puts a new file under the same name.
  // The check after use notices that the name no longer holds the opened file.
  EXPECT_EQ(file_error_message([&] {
              open_checkpoint_file(at("a.part"), CheckpointMode::append, [&](CheckpointStream& stream, const FileSnapshot&) {
                posix::write_all(stream.fd(), "+");
                fs::rename(at("a.part"), at("moved.part"));
                write_file(at("a.part"), "impostor");
              });
            }),
            "checkpoint file changed");
  // Writes made before the after-use check stay where they went.
  EXPECT_EQ(read_file(at("moved.part")), "old+");
  // The impostor is reported, not overwritten or removed.
  EXPECT_EQ(read_file(at("a.part")), "impostor");

  // A second hard link made during use is refused as well.
  EXPECT_EQ(file_error_message([&] {
              open_checkpoint_file(at("a.part"), CheckpointMode::read, [&](CheckpointStream&, const FileSnapshot&) {
                // The link count rises from 1 to 2 while the file is open. This is reported as
                // unsafe rather than as changed.
                fs::create_hard_link(at("a.part"), at("twin"));
              });
            }),
            "unsafe checkpoint file");
}

// The bound is inclusive: 0 bytes and exactly 4096 bytes read back, while 4097 is refused as
// unsafe.
TEST_F(CheckpointFileTest, ReadsWithinTheBound) {
  write_file(at("empty"), "");
  EXPECT_TRUE(read_bounded_checkpoint(at("empty"), 4096).empty());
  write_file(at("full"), std::string(4096, 'a'));
  EXPECT_EQ(read_bounded_checkpoint(at("full"), 4096).size(), 4096u);
  write_file(at("over"), std::string(4097, 'a'));
  EXPECT_EQ(file_error_message([&] { read_bounded_checkpoint(at("over"), 4096); }), "unsafe checkpoint file");
}

TEST_F(CheckpointFileTest, RefusesContentThatDisagreesWithTheStatus) {
  // A kernel file reports size 0 but has content: what is read must match
  // what the status promised.
  if (!entry_exists("/proc/version")) GTEST_SKIP() << "no /proc";
  // The mismatch gives the size message, not the unsafe one, because the file itself passes the
  // type checks.
  EXPECT_EQ(file_error_message([&] { read_bounded_checkpoint("/proc/version", 4096); }), "invalid checkpoint size");
}

TEST_F(CheckpointFileTest, SizeExistsAndUnlink) {
  // A missing file reports 0 instead of throwing, even under a folder that does not exist. Only a
  // link throws.
  EXPECT_EQ(checkpoint_size(at("missing")), 0);
  EXPECT_EQ(checkpoint_size(scratch / "no-folder/missing"), 0);
  write_file(at("empty"), "");
  EXPECT_EQ(checkpoint_size(at("empty")), 0);
  write_file(at("three"), "abc");
  EXPECT_EQ(checkpoint_size(at("three")), 3);
  fs::create_symlink(at("three"), at("link"));
  EXPECT_EQ(file_error_message([&] { checkpoint_size(at("link")); }), "unsafe checkpoint file");

  EXPECT_FALSE(safe_checkpoint_exists(at("missing")));
  EXPECT_TRUE(safe_checkpoint_exists(at("three")));
  EXPECT_EQ(file_error_message([&] { safe_checkpoint_exists(at("link")); }), "unsafe checkpoint file");

  // missing_ok defaults to true, so a missing file is accepted quietly. Passing false turns the
  // same case into a FileError.
  EXPECT_NO_THROW(safe_unlink_checkpoint(at("missing")));
  EXPECT_THROW(safe_unlink_checkpoint(at("missing"), /*missing_ok=*/false), posix::FileError);
  // A file with two hard links is refused and kept. A link is refused too, and its target stays.
  // Only the plain single-link file is removed.
  fs::create_hard_link(at("three"), at("twin"));
  EXPECT_EQ(file_error_message([&] { safe_unlink_checkpoint(at("twin")); }), "unsafe checkpoint file");
  EXPECT_TRUE(entry_exists(at("twin")));
  EXPECT_EQ(file_error_message([&] { safe_unlink_checkpoint(at("link")); }), "unsafe checkpoint file");
  EXPECT_TRUE(entry_exists(at("three")));
  safe_unlink_checkpoint(at("empty"));
  EXPECT_FALSE(entry_exists(at("empty")));
}

TEST_F(CheckpointFileTest, PublishesOnlyVerifiedPartials) {
  write_file(at("one.part"), "1");
  // An expected size of 0 skips the size comparison. The partial is moved rather than copied, so
  // its .part name disappears.
  publish_verified_checkpoint(at("one.part"), at("one.mp4"), 0, false);
  EXPECT_EQ(read_file(at("one.mp4")), "1");
  EXPECT_FALSE(entry_exists(at("one.part")));

  write_file(at("four.part"), "1234");
  EXPECT_THROW(
      {
        try {
          // 4 bytes against an expected 5 raises InvalidValue with the size message, and the
          // partial stays where it was.
          publish_verified_checkpoint(at("four.part"), at("four.mp4"), 5, false);
        } catch (const InvalidValue& error) {
          EXPECT_STREQ(error.what(), "downloaded file size does not match the expected size");
          throw;
        }
      },
      InvalidValue);
  write_file(at("empty.part"), "");
  // An empty partial is refused even with no expected size and with the last flag set.
  EXPECT_THROW(publish_verified_checkpoint(at("empty.part"), at("empty.mp4"), 0, true), InvalidValue);
  EXPECT_TRUE(entry_exists(at("four.part")));
  EXPECT_TRUE(entry_exists(at("empty.part")));

  // Only an empty reserved destination is replaced.
  write_file(at("reserved.mp4"), "");
  try {
    publish_verified_checkpoint(at("four.part"), at("reserved.mp4"), 4, false);
    FAIL() << "replaced a destination without reservation";
  } catch (const posix::FileError& error) {
    EXPECT_EQ(error.error_number(), EEXIST);
    EXPECT_STREQ(error.what(), "download destination already exists");
  }
  publish_verified_checkpoint(at("four.part"), at("reserved.mp4"), 4, true);
  EXPECT_EQ(read_file(at("reserved.mp4")), "1234");

  // A destination with content is refused even with the flag, and a dangling link is refused as
  // unsafe. Neither refusal touches the destination or moves the partial.
  write_file(at("x.part"), "x");
  write_file(at("taken.mp4"), "content");
  EXPECT_EQ(file_error_message([&] { publish_verified_checkpoint(at("x.part"), at("taken.mp4"), 0, true); }),
            "download destination already exists");
  fs::create_symlink(at("nowhere"), at("dangling.mp4"));
  EXPECT_EQ(file_error_message([&] { publish_verified_checkpoint(at("x.part"), at("dangling.mp4"), 0, true); }),
            "unsafe checkpoint file");
  EXPECT_EQ(read_file(at("taken.mp4")), "content");
  EXPECT_TRUE(entry_exists(at("x.part")));
}

// The published name never holds a file whose data is only in memory: the
// partial reaches the disk before the move.
TEST_F(CheckpointFileTest, PublicationSyncsThePartialBeforeTheMove) {
  // 1 MiB gives enough dirty pages to measure. If none are dirty right after writing, nothing can
  // be learned and the test skips.
  write_file(at("big.part"), std::string(1 << 20, 'v'));
  const auto written = unwritten_pages(at("big.part"));
  if (!written || *written == 0) GTEST_SKIP() << "the system does not tell which pages are still unwritten";
  std::optional<std::uint64_t> at_move;
  // The hook samples the count at the moment before the rename, which is where the partial must
  // already be on disk.
  set_before_checkpoint_rename_hook([&] { at_move = unwritten_pages(at("big.part")); });
  publish_verified_checkpoint(at("big.part"), at("big.mp4"), 0, false);
  ASSERT_TRUE(at_move);
  EXPECT_EQ(*at_move, 0u);
  EXPECT_EQ(read_file(at("big.mp4")), std::string(1 << 20, 'v'));
}

// Each destination spells its folder differently from the partial's: a dot-dot path, a linked
// alias, or the parent. All are refused, even those that resolve to the same directory, so the
// folders are compared as written.
TEST_F(CheckpointFileTest, PublicationStaysInTheFolderAsWritten) {
  fs::create_directory(at("d"));
  fs::create_directory_symlink(at("d"), at("alias"));
  write_file(at("d/x.part"), "x");
  for (const fs::path& destination : {at("d/../d/x.mp4"), at("alias/x.mp4"), at("x.mp4")}) {
    EXPECT_EQ(file_error_message([&] { publish_verified_checkpoint(at("d/x.part"), destination, 0, false); }),
              "checkpoint publish must stay in one directory")
        << destination;
  }
  EXPECT_TRUE(entry_exists(at("d/x.part")));
}

TEST_F(CheckpointFileTest, PublicationNeverOverwritesANameTakenDuringTheChecks) {
  write_file(at("late.part"), "new");
  // The name is taken only after every check has passed. A final rename that replaced an existing
  // name would overwrite this file and fail the test.
  set_before_checkpoint_rename_hook([&] { write_file(at("late.mp4"), "someone else's"); });
  try {
    publish_verified_checkpoint(at("late.part"), at("late.mp4"), 0, false);
    ADD_FAILURE() << "published over a file";
  } catch (const posix::FileError& error) {
    EXPECT_EQ(error.error_number(), EEXIST);
  }
  set_before_checkpoint_rename_hook(nullptr);
  EXPECT_EQ(read_file(at("late.mp4")), "someone else's");
  EXPECT_EQ(read_file(at("late.part")), "new");
}

TEST_F(CheckpointFileTest, PublicationOfASwappedPartialIsUndone) {
  write_file(at("swap.part"), "checked");
  // The hook moves the checked partial aside and puts an unchecked file under its name.
  // Publication must notice this and undo, leaving no destination and leaving the checked bytes
  // where the hook put them.
  set_before_checkpoint_rename_hook([&] {
    fs::rename(at("swap.part"), at("aside"));
    write_file(at("swap.part"), "unchecked");
  });
  EXPECT_EQ(file_error_message([&] { publish_verified_checkpoint(at("swap.part"), at("swap.mp4"), 0, false); }),
            "unsafe checkpoint publication");
  set_before_checkpoint_rename_hook(nullptr);
  EXPECT_FALSE(entry_exists(at("swap.mp4")));
  EXPECT_EQ(read_file(at("aside")), "checked");
}

}  // namespace
}  // namespace kovra::transfers
