#include "app/transfers/checkpoint_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/checkpoint_record.h"
#include "app/transfers/file_finalizer.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using testing::entry_exists;
using testing::file_error_message;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

class CheckpointStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { set_before_checkpoint_rename_hook(nullptr); }
  fs::path at(const std::string& name) const { return scratch / name; }

  // A child process writes the partial's record and dies between creating
  // the temporary and renaming it, as a crash or a kill -9 would end it.
  void crash_while_writing_record(const std::string& partial) {
    write_file(at(partial), "partial bytes");
    EXPECT_EXIT(
        {
          set_before_checkpoint_rename_hook([] { std::_Exit(0); });
          write_checkpoint(at(partial), CheckpointWrite{.validator = "\"v1\"", .total = 100});
        },
        ::testing::ExitedWithCode(0), "");
  }

  // The partials that record temporaries in the folder belong to.
  std::vector<std::string> temporary_owners() const {
    std::vector<std::string> owners;
    for (const auto& entry : fs::directory_iterator(scratch.path())) {
      if (const auto owner = record_temporary_partial(entry.path().filename().string())) owners.push_back(*owner);
    }
    std::sort(owners.begin(), owners.end());
    return owners;
  }

  testing::ScratchFolder scratch;
};

TEST_F(CheckpointStoreTest, FindsTheFirstResumableExtension) {
  EXPECT_EQ(find_checkpoint(scratch.path(), "clip"), std::nullopt);
  write_file(at("clip.webm.part"), "w");
  write_file(at("clip.mp4.part"), "m");
  EXPECT_EQ(find_checkpoint(scratch.path(), "clip"), at("clip.mp4"));

  // A destination name in use passes the extension over, whatever holds it.
  write_file(at("clip.mp4"), "published");
  EXPECT_EQ(find_checkpoint(scratch.path(), "clip"), at("clip.webm"));
  fs::create_directory(at("clip.webm"));
  EXPECT_EQ(find_checkpoint(scratch.path(), "clip"), std::nullopt);
  fs::remove(at("clip.webm"));
  fs::create_symlink(at("nowhere"), at("clip.webm"));
  EXPECT_EQ(find_checkpoint(scratch.path(), "clip"), std::nullopt);

  // Stems go through the safe-name rules.
  write_file(at("a_b.gif.part"), "g");
  EXPECT_EQ(find_checkpoint(scratch.path(), "a/b"), at("a_b.gif"));
}

// A crash while a record is written leaves its hidden temporary in the
// user's folder; the stem's next lookup, and the task's discard, clear it.
TEST_F(CheckpointStoreTest, LookupAndDiscardClearRecordTemporariesThatACrashLeft) {
  crash_while_writing_record("clip.mp4.part");
  crash_while_writing_record("other.mp4.part");
  ASSERT_EQ(temporary_owners(), (std::vector<std::string>{"clip.mp4.part", "other.mp4.part"}));
  // Look-alikes that are no temporary of ours, or no file, stay.
  const std::string hex(32, 'a');
  for (const std::string& name : {".clip.mp4.part.meta." + std::string(31, 'a') + ".tmp",
                                 ".clip.mp4.part.meta." + std::string(32, 'A') + ".tmp", "clip.mp4.part.meta." + hex + ".tmp"}) {
    write_file(at(name), "not ours");
  }
  fs::create_directory(at(".clip.webm.part.meta." + hex + ".tmp"));
  write_file(at("target"), "t");
  fs::create_symlink(at("target"), at(".clip.gif.part.meta." + hex + ".tmp"));

  EXPECT_EQ(find_checkpoint(scratch.path(), "clip"), at("clip.mp4"));
  EXPECT_EQ(temporary_owners(), (std::vector<std::string>{"clip.gif.part", "clip.webm.part", "other.mp4.part"}));
  EXPECT_EQ(read_file(at("target")), "t");
  EXPECT_TRUE(entry_exists(at(".clip.mp4.part.meta." + std::string(31, 'a') + ".tmp")));

  // The task's own partials, one of them already gone with only its temporary left.
  crash_while_writing_record("t1_video.mp4.part");
  crash_while_writing_record("t1_video_fresh.webm.part");
  fs::remove(at("t1_video_fresh.webm.part"));
  discard_task_checkpoint(scratch.path(), "t1");
  EXPECT_EQ(temporary_owners(), (std::vector<std::string>{"clip.gif.part", "clip.webm.part", "other.mp4.part"}));

  // A partial removed as unusable takes its temporaries along.
  remove_unusable_partial(TransferFailureKind::INTEGRITY, at("other.mp4.part"));
  EXPECT_EQ(temporary_owners(), (std::vector<std::string>{"clip.gif.part", "clip.webm.part"}));
}

// A kill between a publication and the record's removal leaves the record
// beside the published file; the stem's next lookup removes it. A record
// whose partial is still there, or whose final name holds no published file
// (nothing, a folder, a link), or that is itself a link, stays.
TEST_F(CheckpointStoreTest, LookupRemovesTheRecordOfAPublishedCheckpoint) {
  const auto record = [](const std::string& name) { return name + ".part.meta"; };
  write_file(at("clip.mp4"), "published");
  write_file(at(record("clip.mp4")), "{}");
  write_file(at("clip.webm.part"), "still downloading");
  write_file(at("clip.webm"), "an older file");
  write_file(at(record("clip.webm")), "{}");
  write_file(at(record("clip.mov")), "{}");  // nothing under the final name
  fs::create_directory(at("clip.jpg"));
  write_file(at(record("clip.jpg")), "{}");
  fs::create_symlink(at("clip.mp4"), at("clip.png"));
  write_file(at(record("clip.png")), "{}");
  write_file(at("clip.gif"), "published");
  write_file(at("elsewhere"), "{}");
  fs::create_symlink(at("elsewhere"), at(record("clip.gif")));

  EXPECT_EQ(find_checkpoint(scratch.path(), "clip"), std::nullopt);
  EXPECT_FALSE(entry_exists(at(record("clip.mp4"))));
  for (const std::string name : {"clip.webm", "clip.mov", "clip.jpg", "clip.png", "clip.gif"}) {
    EXPECT_TRUE(entry_exists(at(record(name)))) << name;
  }
  EXPECT_EQ(read_file(at("clip.mp4")), "published");
  EXPECT_EQ(read_file(at("elsewhere")), "{}");
}

TEST_F(CheckpointStoreTest, FindRefusesUnsafeNamesAndFolders) {
  write_file(at("target"), "t");
  fs::create_symlink(at("target"), at("clip.mp4.part"));
  EXPECT_EQ(file_error_message([&] { find_checkpoint(scratch.path(), "clip"); }), "unsafe checkpoint file");
  try {
    find_checkpoint(at("missing"), "clip");
    FAIL() << "no error";
  } catch (const posix::FileError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
  }
  fs::create_directory_symlink(scratch.path(), at("alias"));
  EXPECT_EQ(file_error_message([&] { find_checkpoint(at("alias"), "other"); }), "unsafe checkpoint directory");
}

TEST_F(CheckpointStoreTest, MovesRecordAndPartialTogether) {
  write_file(at("old.mp4.part"), "bytes");
  write_file(at("old.mp4.part.meta"), "{}");
  move_checkpoint(at("old.mp4"), at("new.mp4"));
  EXPECT_EQ(read_file(at("new.mp4.part")), "bytes");
  EXPECT_EQ(read_file(at("new.mp4.part.meta")), "{}");
  EXPECT_FALSE(entry_exists(at("old.mp4.part")));
  EXPECT_FALSE(entry_exists(at("old.mp4.part.meta")));

  // A partial without a record moves alone.
  write_file(at("solo.mp4.part"), "s");
  move_checkpoint(at("solo.mp4"), at("solo2.mp4"));
  EXPECT_TRUE(entry_exists(at("solo2.mp4.part")));
  EXPECT_FALSE(entry_exists(at("solo2.mp4.part.meta")));
}

TEST_F(CheckpointStoreTest, MoveRefusals) {
  write_file(at("lonely.mp4.part.meta"), "{}");
  EXPECT_EQ(file_error_message([&] { move_checkpoint(at("lonely.mp4"), at("x.mp4")); }), "missing checkpoint");
  EXPECT_TRUE(entry_exists(at("lonely.mp4.part.meta")));

  write_file(at("src.mp4.part"), "s");
  write_file(at("dst.mp4.part.meta"), "{}");
  EXPECT_EQ(file_error_message([&] { move_checkpoint(at("src.mp4"), at("dst.mp4")); }),
            "checkpoint target already exists");
  fs::remove(at("dst.mp4.part.meta"));
  fs::create_symlink(at("nowhere"), at("dst.mp4.part"));
  EXPECT_EQ(file_error_message([&] { move_checkpoint(at("src.mp4"), at("dst.mp4")); }),
            "checkpoint target already exists");
  EXPECT_TRUE(entry_exists(at("src.mp4.part")));

  fs::create_directory(at("d"));
  fs::create_directory_symlink(at("d"), at("alias"));
  write_file(at("d/a.mp4.part"), "a");
  for (const fs::path& target : {at("alias/b.mp4"), at("d/../d/b.mp4"), at("b.mp4")}) {
    EXPECT_EQ(file_error_message([&] { move_checkpoint(at("d/a.mp4"), target); }),
              "checkpoint move must stay in one directory")
        << target;
  }
  EXPECT_TRUE(entry_exists(at("d/a.mp4.part")));
}

TEST_F(CheckpointStoreTest, AFailedPartialMovePutsTheRecordBack) {
  write_file(at("src.mp4.part"), "s");
  write_file(at("src.mp4.part.meta"), "record");
  // Another writer takes the partial's target name after the checks.
  set_before_checkpoint_rename_hook([&] { write_file(at("dst.mp4.part"), "theirs"); });
  try {
    move_checkpoint(at("src.mp4"), at("dst.mp4"));
    FAIL() << "moved over a taken name";
  } catch (const posix::FileError& error) {
    EXPECT_EQ(error.error_number(), EEXIST);
  }
  EXPECT_EQ(read_file(at("src.mp4.part.meta")), "record");
  EXPECT_EQ(read_file(at("src.mp4.part")), "s");
  EXPECT_EQ(read_file(at("dst.mp4.part")), "theirs");
  EXPECT_FALSE(entry_exists(at("dst.mp4.part.meta")));
}

TEST_F(CheckpointStoreTest, RemovesUnusablePartialsByFailureKind) {
  const auto lay_out = [&] {
    write_file(at("p.mp4.part"), "p");
    write_file(at("p.mp4.part.meta"), "{}");
  };
  for (TransferFailureKind kind :
       {TransferFailureKind::TRANSIENT, TransferFailureKind::AUTHORIZATION, TransferFailureKind::LOCAL}) {
    lay_out();
    remove_unusable_partial(kind, at("p.mp4.part"));
    EXPECT_TRUE(entry_exists(at("p.mp4.part"))) << to_text(kind);
    EXPECT_TRUE(entry_exists(at("p.mp4.part.meta"))) << to_text(kind);
  }
  remove_unusable_partial(TransferFailureKind::INTEGRITY, std::nullopt);
  EXPECT_TRUE(entry_exists(at("p.mp4.part")));
  for (TransferFailureKind kind : {TransferFailureKind::CANCELLED, TransferFailureKind::UNAVAILABLE,
                                   TransferFailureKind::UNSAFE, TransferFailureKind::INTEGRITY}) {
    lay_out();
    remove_unusable_partial(kind, at("p.mp4.part"));
    EXPECT_FALSE(entry_exists(at("p.mp4.part"))) << to_text(kind);
    EXPECT_FALSE(entry_exists(at("p.mp4.part.meta"))) << to_text(kind);
  }
  // A lone record goes; a link under the partial name stops everything quietly.
  write_file(at("p.mp4.part.meta"), "{}");
  remove_unusable_partial(TransferFailureKind::CANCELLED, at("p.mp4.part"));
  EXPECT_FALSE(entry_exists(at("p.mp4.part.meta")));
  write_file(at("target"), "t");
  fs::create_symlink(at("target"), at("p.mp4.part"));
  write_file(at("p.mp4.part.meta"), "{}");
  EXPECT_NO_THROW(remove_unusable_partial(TransferFailureKind::CANCELLED, at("p.mp4.part")));
  EXPECT_TRUE(entry_exists(at("p.mp4.part")));
  EXPECT_TRUE(entry_exists(at("p.mp4.part.meta")));
}

TEST_F(CheckpointStoreTest, DiscardsEveryCheckpointOfATaskAndNothingElse) {
  const std::vector<std::string> removed{
      "abc_video.mp4.part", "abc_video.mp4.part.meta", "abc_video.gif.part.meta", "abc_video_x.y.webm.part",
      "abc_video_x.y.webm.part.meta", "abc_video_.mov.part", "abc_video_（1）.jpg.part",
      // A derived record whose partial was published under the task's title.
      "abc_video_x.mp4.part.meta"};
  const std::vector<std::string> kept{"abc_video_x.part",        "abc_video_x.MP4.part", "abc_videox.mp4.part",
                                      "abc_video_x.MP4.part.meta", "abc_video.mp4",        "other_video.mp4.part",
                                      "other_video_x.mp4.part.meta", "abc_video_twin.png.part"};
  for (const auto& name : removed) write_file(at(name), name);
  for (const auto& name : kept) write_file(at(name), name);
  fs::create_hard_link(at("abc_video_twin.png.part"), at("twin-elsewhere"));
  fs::create_directory(at("abc_video_dir.mp4.part"));
  fs::create_symlink(at("abc_video.mp4"), at("abc_video.webp.part"));

  discard_task_checkpoint(scratch.path(), "abc");

  for (const auto& name : removed) EXPECT_FALSE(entry_exists(at(name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(entry_exists(at(name))) << name;
  EXPECT_TRUE(entry_exists(at("abc_video_dir.mp4.part")));
  EXPECT_TRUE(entry_exists(at("abc_video.webp.part")));
  EXPECT_TRUE(entry_exists(at("abc_video.mp4")));
}

// The share a restart shows: the partial with the most bytes among the
// task's own whose record names the complete size.
TEST_F(CheckpointStoreTest, ATasksShareIsItsFullestPartialWithARecordedSize) {
  EXPECT_EQ(task_checkpoint_share(scratch.path(), "abc"), std::nullopt);
  EXPECT_EQ(task_checkpoint_share(at("missing"), "abc"), std::nullopt);

  const auto partial = [&](const std::string& name, std::size_t bytes, std::int64_t total) {
    write_file(at(name), std::string(bytes, 'x'));
    if (total >= 0) write_checkpoint(at(name), CheckpointWrite{.validator = "\"v\"", .total = total});
  };
  partial("abc_video.mp4.part", 300, 1000);  // the older name, no candidate
  EXPECT_EQ(task_checkpoint_share(scratch.path(), "abc"), (CheckpointShare{300, 1000}));
  partial("abc_video_relay.mp4.part", 700, 1000);
  partial("abc_video_nosize.webm.part", 900, 0);     // a record without the size
  partial("abc_video_norecord.mov.part", 950, -1);   // no record at all
  partial("abc_video_over.mp4.part", 990, 500);      // more bytes than the size it names
  partial("abcd_video.mp4.part", 999, 1000);         // another task's
  EXPECT_EQ(task_checkpoint_share(scratch.path(), "abc"), (CheckpointShare{700, 1000}));

  // A link under a partial's name shares nothing, and stops nothing else.
  write_file(at("elsewhere"), std::string(800, 'y'));
  fs::create_symlink(at("elsewhere"), at("abc_video_link.mp4.part"));
  write_file(at("abc_video_link.mp4.part.meta"),
             *checkpoint_payload(CheckpointWrite{.validator = "\"v\"", .total = 1000}));
  EXPECT_EQ(task_checkpoint_share(scratch.path(), "abc"), (CheckpointShare{700, 1000}));

  // Through a linked folder, nothing.
  fs::create_directory_symlink(scratch.path(), at("alias"));
  EXPECT_EQ(task_checkpoint_share(at("alias"), "abc"), std::nullopt);
}

TEST_F(CheckpointStoreTest, DiscardLeavesUnsafeOrMissingFoldersAlone) {
  EXPECT_NO_THROW(discard_task_checkpoint(at("missing"), "abc"));
  fs::create_directory(at("real"));
  write_file(at("real/abc_video.mp4.part"), "p");
  fs::create_directory_symlink(at("real"), at("alias"));
  EXPECT_NO_THROW(discard_task_checkpoint(at("alias"), "abc"));
  EXPECT_TRUE(entry_exists(at("real/abc_video.mp4.part")));
}

// Partials that carry a checkpoint stem are named within the budget that
// lookups rebuild, so a deep output folder does not orphan them.
TEST_F(CheckpointStoreTest, ReservedPartialsAreFoundAgainInDeepFolders) {
  fs::path deep = scratch.path();
  while (utf16_units(deep.native()) < 180) deep /= std::string(40, 'd');
  ASSERT_LT(component_limit(deep), 80);
  ensure_safe_output_directory(deep);

  const std::string stem = "0b7e7c3a-1f3e-4c6b-9d3a-2f1e0c9b8a7d_video_" + std::string(64, 'e');
  TransferCommand command;
  command.output_dir = deep;
  command.filename_stem = "title";
  command.kind = "video";
  command.checkpoint_stem = stem;
  const fs::path destination = reserve_checkpoint(command, stem, ".mp4");
  EXPECT_EQ(destination, deep / (stem + ".mp4"));
  EXPECT_TRUE(entry_exists(partial_path(destination)));
  EXPECT_EQ(find_checkpoint(deep, stem), destination);

  discard_task_checkpoint(deep, "0b7e7c3a-1f3e-4c6b-9d3a-2f1e0c9b8a7d");
  EXPECT_FALSE(entry_exists(partial_path(destination)));

  // Without a checkpoint stem the partial's destination is the published
  // name and takes the folder's budget.
  command.checkpoint_stem.clear();
  const fs::path plain = reserve_checkpoint(command, std::string(100, 't'), ".mp4");
  EXPECT_EQ(static_cast<std::int64_t>(utf16_units(plain.filename().native())), component_limit(deep));
}

}  // namespace
}  // namespace kovra::transfers
