#include "app/transfers/publication.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include "app/domain/value_errors.h"
#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/checkpoint_record.h"
#include "app/transfers/checkpoint_store.h"
#include "app/transfers/file_finalizer.h"
#include "tests/transfers/scratch_folder.h"
#include "tests/transfers/scripted_disk.h"

namespace kovra::transfers {
namespace {

using testing::entry_exists;
using testing::file_error_message;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

class PublicationTest : public ::testing::Test {
 protected:
  void TearDown() override { set_before_checkpoint_rename_hook(nullptr); }
  void SetUp() override {
    command.source_url = "https://example.invalid/v";
    command.output_dir = scratch.path();
    command.filename_stem = "Title";
    command.kind = "video";
  }
  fs::path at(const std::string& name) const { return scratch / name; }
  testing::ScratchFolder scratch;
  TransferCommand command;
};

TEST_F(PublicationTest, WithoutCheckpointStemPublishesUnderTheCheckpointDestination) {
  write_file(at("clip.mp4.part"), "media");
  EXPECT_EQ(publish_partial(command, at("clip.mp4"), at("clip.mp4.part"), 5), at("clip.mp4"));
  EXPECT_EQ(read_file(at("clip.mp4")), "media");
  EXPECT_FALSE(entry_exists(at("clip.mp4.part")));

  write_file(at("clip.mp4.part"), "again");
  EXPECT_EQ(file_error_message([&] { publish_partial(command, at("clip.mp4"), at("clip.mp4.part"), 0); }),
            "download destination already exists");
  EXPECT_EQ(read_file(at("clip.mp4")), "media");
  EXPECT_TRUE(entry_exists(at("clip.mp4.part")));
}

TEST_F(PublicationTest, WithCheckpointStemMovesToAFreshName) {
  command.checkpoint_stem = "task_video_x";
  write_file(at("task_video_x.webm.part"), "webm");
  EXPECT_EQ(publish_partial(command, at("task_video_x.webm"), at("task_video_x.webm.part"), 0), at("Title.webm"));
  EXPECT_EQ(read_file(at("Title.webm")), "webm");
  EXPECT_FALSE(entry_exists(at("task_video_x.webm.part")));

  // Taken names, or names whose partial exists, are skipped; so is an empty
  // file that someone else made, which stays as it is.
  write_file(at("Title（1）.webm.part"), "someone's partial");
  write_file(at("Title（2）.webm"), "");
  write_file(at("task_video_x.webm.part"), "second");
  EXPECT_EQ(publish_partial(command, at("task_video_x.webm"), at("task_video_x.webm.part"), 0), at("Title（3）.webm"));
  EXPECT_EQ(read_file(at("Title（3）.webm")), "second");
  EXPECT_EQ(read_file(at("Title（2）.webm")), "");
  EXPECT_EQ(read_file(at("Title（1）.webm.part")), "someone's partial");

  // The checkpoint destination itself is never the result while its partial exists.
  command.filename_stem = "task_video_x";
  write_file(at("task_video_x.webm.part"), "third");
  EXPECT_EQ(publish_partial(command, at("task_video_x.webm"), at("task_video_x.webm.part"), 0),
            at("task_video_x（1）.webm"));
  EXPECT_EQ(read_file(at("task_video_x（1）.webm")), "third");
}

// The move itself takes the name: a file that appears under the chosen name
// after the check is never replaced, and the next number is taken instead.
TEST_F(PublicationTest, ANameTakenBeforeTheMoveSendsTheFileToTheNextNumber) {
  command.checkpoint_stem = "task_video_x";
  write_file(at("task_video_x.mp4.part"), "ours");
  int moves = 0;
  set_before_checkpoint_rename_hook([&] {
    if (++moves == 1) write_file(at("Title.mp4"), "someone else's file");
  });
  EXPECT_EQ(publish_partial(command, at("task_video_x.mp4"), at("task_video_x.mp4.part"), 4), at("Title（1）.mp4"));
  set_before_checkpoint_rename_hook(nullptr);
  EXPECT_EQ(moves, 2);
  EXPECT_EQ(read_file(at("Title.mp4")), "someone else's file");
  EXPECT_EQ(read_file(at("Title（1）.mp4")), "ours");
}

TEST_F(PublicationTest, AFailedMoveLeavesNothingUnderTheTitle) {
  command.checkpoint_stem = "task_video_x";
  write_file(at("task_video_x.mp4.part"), "1234");
  EXPECT_THROW(publish_partial(command, at("task_video_x.mp4"), at("task_video_x.mp4.part"), 5), InvalidValue);
  EXPECT_FALSE(entry_exists(at("Title.mp4")));
  EXPECT_TRUE(entry_exists(at("task_video_x.mp4.part")));

  write_file(at("empty.mp4.part"), "");
  EXPECT_THROW(publish_partial(command, at("empty.mp4"), at("empty.mp4.part"), 0), InvalidValue);
  EXPECT_FALSE(entry_exists(at("Title.mp4")));

  // A file that appears under the title while the move fails is someone
  // else's: it stays.
  set_before_checkpoint_rename_hook([&] {
    write_file(at("Title.mp4"), "someone else's file");
    fs::remove(at("task_video_x.mp4.part"));  // and the move fails
  });
  EXPECT_THROW(publish_partial(command, at("task_video_x.mp4"), at("task_video_x.mp4.part"), 4), posix::FileError);
  set_before_checkpoint_rename_hook(nullptr);
  EXPECT_EQ(read_file(at("Title.mp4")), "someone else's file");
  EXPECT_FALSE(entry_exists(at("Title（1）.mp4")));
}

// A file system whose renames cannot refuse to replace (NFS, many FUSE file
// systems) answers such a rename with EINVAL; there the name is claimed
// empty first and the move replaces the claim.
class NoExclusiveRenames : public TransferFileOps {
 public:
  void rename(int folder_fd, const std::string& from, const std::string& to, bool replace) const override {
    if (!replace) throw posix::FileError(EINVAL, "exclusive rename failed");
    TransferFileOps::rename(folder_fd, from, to, replace);
  }
};

TEST_F(PublicationTest, WithoutExclusiveRenamesTheMoveReplacesAnEmptyClaim) {
  const NoExclusiveRenames disk;
  command.checkpoint_stem = "task_video_x";
  write_file(at("Title.mp4"), "");  // someone's empty file: never ours to replace
  write_file(at("task_video_x.mp4.part"), "media");
  EXPECT_EQ(publish_partial(command, at("task_video_x.mp4"), at("task_video_x.mp4.part"), 5, PublishSync::sync_data,
                            disk),
            at("Title（1）.mp4"));
  EXPECT_EQ(read_file(at("Title（1）.mp4")), "media");
  EXPECT_EQ(read_file(at("Title.mp4")), "");
  EXPECT_FALSE(entry_exists(at("task_video_x.mp4.part")));

  // A failed move takes its claim back.
  write_file(at("task_video_x.mp4.part"), "1234");
  set_before_checkpoint_rename_hook([&] { fs::remove(at("task_video_x.mp4.part")); });
  EXPECT_THROW(publish_partial(command, at("task_video_x.mp4"), at("task_video_x.mp4.part"), 4,
                               PublishSync::sync_data, disk),
               posix::FileError);
  set_before_checkpoint_rename_hook(nullptr);
  EXPECT_FALSE(entry_exists(at("Title（2）.mp4")));
}

// Only a file system that cannot make a move that never replaces sends the
// publication to the claim-and-replace fallback. Any other failure of the
// sync before the move or of the move itself is the disk's and ends the
// publication: a retry through the fallback would sync again, succeed over
// a write the disk reported lost once, and publish a damaged file.
TEST_F(PublicationTest, ADiskFailureBeforeOrAtTheMovePublishesNothing) {
  using testing::DiskCall;
  using testing::DiskOp;
  const std::pair<const char*, testing::DiskRule> calls[] = {
      {"sync of the partial", [](const DiskCall& call) { return call.op == DiskOp::fdatasync && call.on_partial(); }},
      {"move under the title",
       [](const DiskCall& call) { return call.op == DiskOp::rename && call.target == "Title.mp4"; }},
  };
  command.checkpoint_stem = "task_video_x";
  for (const auto& [name, rule] : calls) {
    for (const int error : {EIO, ENOSPC, EROFS}) {
      SCOPED_TRACE(std::string(name) + ", errno " + std::to_string(error));
      testing::ScriptedDisk disk;
      disk.fail_once(rule, error);
      write_file(at("task_video_x.mp4.part"), "media");
      try {
        publish_partial(command, at("task_video_x.mp4"), at("task_video_x.mp4.part"), 5, PublishSync::sync_data, disk);
        ADD_FAILURE() << "published over a failed " << name;
      } catch (const posix::FileError& failure) {
        EXPECT_EQ(failure.error_number(), error);
      }
      EXPECT_TRUE(disk.failed());
      for (const char* title : {"Title.mp4", "Title（1）.mp4"}) EXPECT_FALSE(entry_exists(at(title))) << title;
      EXPECT_EQ(read_file(at("task_video_x.mp4.part")), "media");
    }
  }
}

#if defined(__linux__)
// A long Chinese title goes all the way: reserved, recorded and published
// under names that Linux accepts.
TEST_F(PublicationTest, LongChineseTitlesPublishOnLinux) {
  std::string title;
  for (int i = 0; i < 85; ++i) title += "\xE4\xB8\xAD";
  command.filename_stem = title;
  command.checkpoint_stem = "task_video_" + std::string(64, 'a');

  const fs::path checkpoint = reserve_checkpoint(command, title, ".mp4");
  const fs::path partial = partial_path(checkpoint);
  write_file(partial, "media");
  write_checkpoint(partial, {.validator = "\"e\"", .total = 5});
  EXPECT_EQ(read_checkpoint(partial).total, 5);

  write_file(at(safe_filename(title, ".mp4")), "taken");  // force a numbered published name
  const fs::path published = publish_partial(command, checkpoint, partial, 5);
  EXPECT_EQ(read_file(published), "media");
  EXPECT_NE(published.filename().native().find("（1）.mp4"), std::string::npos);
  EXPECT_LE(published.filename().native().size() + LONGEST_DERIVED_NAME_EXTRA_BYTES, 255u);
}
#endif

}  // namespace
}  // namespace kovra::transfers
