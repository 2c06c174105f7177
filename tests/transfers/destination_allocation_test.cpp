/*
 * Checks how allocate_destination picks a free name in a folder. It tries the plain stem and
 * extension first, then the stem with a fullwidth-bracketed counter. An existing file, a ".part"
 * sibling or a symlink all count as taken. With a Reservation argument the call also creates the
 * chosen entry, so later calls skip it. Each test works in its own scratch folder from the
 * fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/transfers/file_finalizer.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using testing::entry_exists;
using testing::file_error_message;
using testing::write_file;
namespace fs = std::filesystem;

class AllocationTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return scratch / name; }
  testing::ScratchFolder scratch;
};

TEST_F(AllocationTest, PlainNameFirstThenNumbered) {
  EXPECT_EQ(allocate_destination(scratch.path(), "video", ".mp4"), at("video.mp4"));
  // Without a reservation the name is only chosen; nothing is created on disk.
  EXPECT_FALSE(entry_exists(at("video.mp4")));

  write_file(at("video.mp4"), "x");
  // The extension is given without its dot here and still comes back as ".mp4".
  EXPECT_EQ(allocate_destination(scratch.path(), "video", "mp4"), at("video（1）.mp4"));
  write_file(at("video（1）.mp4"), "x");
  EXPECT_EQ(allocate_destination(scratch.path(), "video", ".mp4"), at("video（2）.mp4"));

  // A partial sibling alone takes the name too.
  write_file(at("clip.mp4.part"), "x");
  EXPECT_EQ(allocate_destination(scratch.path(), "clip", ".mp4"), at("clip（1）.mp4"));
}

TEST_F(AllocationTest, ReservationsClaimTheNameOnDisk) {
  const fs::path first = allocate_destination(scratch.path(), "video", ".mp4", Reservation::partial);
  EXPECT_EQ(first, at("video.mp4"));
  struct stat status {};
  ASSERT_EQ(::lstat(at("video.mp4.part").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Reservation::partial creates only the ".part" file, yet that alone makes the next call move on
  // to the counter.
  EXPECT_FALSE(entry_exists(first));

  // Two downloads of one stem never get the same name.
  EXPECT_EQ(allocate_destination(scratch.path(), "video", ".mp4", Reservation::destination), at("video（1）.mp4"));
  EXPECT_TRUE(entry_exists(at("video（1）.mp4")));
  EXPECT_EQ(allocate_destination(scratch.path(), "video", ".mp4", Reservation::partial), at("video（2）.mp4"));
}

TEST_F(AllocationTest, ALinkUnderTheNameCountsAsTaken) {
  fs::create_symlink(at("nowhere"), at("video.mp4"));
  EXPECT_EQ(allocate_destination(scratch.path(), "video", ".mp4", Reservation::destination), at("video（1）.mp4"));
  EXPECT_EQ(allocate_destination(scratch.path(), "video", ".mp4"), at("video（2）.mp4"));
  // The link's target is never created, so the check looks at the link itself.
  EXPECT_FALSE(entry_exists(at("nowhere")));
}

TEST_F(AllocationTest, CreatesTheFolderSafelyAndUsesItsBudget) {
  const fs::path nested = at("new/inner");
  EXPECT_EQ(allocate_destination(nested, "v", ".mp4", Reservation::partial), nested / "v.mp4");
  EXPECT_TRUE(entry_exists(nested / "v.mp4.part"));

  fs::create_directory_symlink(at("new"), at("alias"));
  // A folder reached through a directory symlink is refused with this message.
  EXPECT_EQ(file_error_message([&] { allocate_destination(at("alias"), "v", ".mp4"); }), "unsafe checkpoint directory");

  // Adds 30-character components until the path reaches at least 199 UTF-16 units.
  fs::path deep = scratch.path();
  while (utf16_units(deep.native()) < 199) deep /= std::string(30, 'd');
  const std::string stem(60, 's');
  const fs::path plain = allocate_destination(deep, stem, ".mp4", Reservation::partial);
  // At this depth the default budget cuts the 60-character stem to 36. With "（1）", which is three
  // units, only 33 remain, so both names stay at 36 units before the extension.
  EXPECT_EQ(plain.filename().native(), std::string(36, 's') + ".mp4");
  EXPECT_EQ(allocate_destination(deep, stem, ".mp4", Reservation::partial).filename().native(),
            std::string(33, 's') + "（1）.mp4");
  // Under NameBudget::lookup_default the stem is kept whole.
  EXPECT_EQ(allocate_destination(deep, stem, ".mp4", Reservation::partial, NameBudget::lookup_default).filename().native(),
            stem + ".mp4");
}

}  // namespace
}  // namespace kovra::transfers
