#include "app/transfers/partial_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "app/platform/posix_file.h"
#include "tests/transfers/scratch_folder.h"

namespace kovra::transfers {
namespace {

using testing::read_file;
using testing::write_file;

Bytes bytes_of(const std::string& text) { return to_bytes(text); }

// Pieces of uneven sizes and content, the same for every run.
std::vector<std::string> uneven_pieces(std::size_t count) {
  std::mt19937 random(7);
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < count; ++i) {
    std::string piece(std::uniform_int_distribution<std::size_t>(1, 9000)(random), '\0');
    for (char& c : piece) c = static_cast<char>(random());
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

class PartialWriterTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch;

  posix::UniqueFd open_for_append(const std::string& name, const std::string& existing) {
    write_file(scratch / name, existing);
    posix::UniqueFd fd(::open((scratch / name).c_str(), O_WRONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    ::lseek(fd.get(), 0, SEEK_END);
    return fd;
  }
};

// Whatever the window (a few pages, not a page multiple so the hints stay off,
// or larger than the whole body) and however little may queue, the file
// ends up as the old bytes followed by every piece in order, and settling
// reports each piece handed over once, in order, with the partial's size
// after it, never before it is in the file. The old end is not
// page-aligned, so the first window starts inside a page.
TEST_F(PartialWriterTest, AppendsEveryPieceInOrderAndReportsItOnceItIsInTheFile) {
  const std::vector<std::string> pieces = uneven_pieces(150);
  for (const std::int64_t window : {std::int64_t{16384}, std::int64_t{5000}, WriteBehind::DEFAULT_WINDOW}) {
    for (const std::size_t queue_bytes : {std::size_t{1}, PartialWriter::DEFAULT_QUEUE_BYTES}) {
      const std::string label = "window " + std::to_string(window) + ", queue " + std::to_string(queue_bytes);
      const std::string existing(1000, 'x');
      posix::UniqueFd fd = open_for_append("clip.mp4.part", existing);
      std::string expected = existing;
      std::vector<std::int64_t> expected_reports;
      std::vector<std::int64_t> reports;
      {
        PartialWriter writer(
            fd.get(), static_cast<std::int64_t>(existing.size()), window,
            [&](std::int64_t size) {
              struct stat status {};
              ::fstat(fd.get(), &status);
              EXPECT_GE(status.st_size, size) << label << ": reported before it was written";
              reports.push_back(size);
            },
            queue_bytes);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
          writer.append(bytes_of(pieces[i]));
          expected += pieces[i];
          expected_reports.push_back(static_cast<std::int64_t>(expected.size()));
          if (i % 7 == 6) {
            writer.settle();
            EXPECT_EQ(reports.size(), i + 1) << label;
          }
        }
        writer.finish();
      }
      EXPECT_EQ(read_file(scratch / "clip.mp4.part"), expected) << label;
      EXPECT_EQ(reports, expected_reports) << label;
    }
  }
}

// A download that ends early (a failed check, a lost connection) still finds
// every piece it handed over in the partial, so the next attempt resumes
// after them.
TEST_F(PartialWriterTest, PiecesHandedOverAreWrittenWhenTheWriterIsDroppedEarly) {
  const std::vector<std::string> pieces = uneven_pieces(50);
  posix::UniqueFd fd = open_for_append("clip.mp4.part", "");
  std::string expected;
  {
    PartialWriter writer(fd.get(), 0, 4096);
    for (const std::string& piece : pieces) {
      writer.append(bytes_of(piece));
      expected += piece;
    }
  }
  EXPECT_EQ(read_file(scratch / "clip.mp4.part"), expected);
}

// A write the system refuses (here a full device) reaches the streaming
// thread as the file error, at the latest when it finishes, and every later
// piece is refused with it.
TEST_F(PartialWriterTest, AFailedWriteReachesTheStreamingThread) {
  posix::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  if (!full.valid()) GTEST_SKIP() << "no /dev/full";
  PartialWriter writer(full.get(), 0);
  const std::string piece(1000, 'a');
  writer.append(bytes_of(piece));
  try {
    writer.finish();
    FAIL() << "the failed write went unreported";
  } catch (const posix::FileError& error) {
    EXPECT_EQ(error.error_number(), ENOSPC);
  }
  EXPECT_THROW(writer.append(bytes_of(piece)), posix::FileError);
}

}  // namespace
}  // namespace kovra::transfers
