// The write-out of a growing partial, driven through a scripted disk: the
// writer waits once too many complete windows are not on the disk yet, every
// window is written out and its pages dropped by the end, and a failure that
// the disk reports to any call of the write-out reaches the writer, however
// late it comes, while a hint the file system does not take is no failure.

#include "app/transfers/write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/platform/posix_file.h"
#include "tests/transfers/scratch_folder.h"
#include "tests/transfers/scripted_disk.h"

namespace kovra::transfers {
namespace {

using testing::DiskCall;
using testing::DiskOp;
using testing::ScriptedDisk;

constexpr std::int64_t WINDOW = 4 * 4096;

bool waits_for_window(const DiskCall& call) {
  return call.op == DiskOp::sync_file_range && (call.flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0;
}

class WriteBehindTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch;
  ScriptedDisk disk;
  posix::UniqueFd fd{::open((scratch / "clip.mp4.part").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)};

  // Writes one more window of bytes and tells the write-behind.
  void append_window(WriteBehind& write_behind) {
    const std::string bytes(WINDOW, 'w');
    posix::write_all(fd.get(), bytes);
    write_behind.appended(WINDOW);
  }

  std::vector<std::int64_t> offsets_of(const std::function<bool(const DiskCall&)>& which) const {
    std::vector<std::int64_t> offsets;
    for (const DiskCall& call : disk.calls()) {
      if (which(call)) offsets.push_back(call.offset);
    }
    return offsets;
  }
};

// The disk holds every window's write-out until the writer says it waits:
// a window completed while MAX_UNSETTLED others are not on the disk yet
// returns only after the disk let one of them go. Once finished, every
// window was written out and dropped, once and in order.
TEST_F(WriteBehindTest, TheWriterWaitsWhileTheUnsettledWindowsAreAtTheLimit) {
  disk.hold(waits_for_window);
  constexpr std::int64_t WINDOWS = WriteBehind::MAX_UNSETTLED + 8;
  {
    WriteBehind write_behind(fd.get(), 0, WINDOW, disk);
    for (std::int64_t window = 1; window <= WINDOWS; ++window) {
      append_window(write_behind);
      // Each window the disk settled was let go by one announced wait.
      ASSERT_GE(disk.waits(), window - WriteBehind::MAX_UNSETTLED)
          << "window " << window << " was taken with too many windows still off the disk";
    }
    write_behind.finish();
  }
  std::vector<std::int64_t> expected;
  for (std::int64_t window = 0; window < WINDOWS; ++window) expected.push_back(window * WINDOW);
  EXPECT_EQ(offsets_of(waits_for_window), expected);
  EXPECT_EQ(offsets_of([](const DiskCall& call) { return call.op == DiskOp::posix_fadvise; }), expected);
}

// What the disk reports to each call of the write-out, in the last window,
// where no later window would carry the failure to the writer: a lost write
// ends the writing, a refused hint is passed over.
TEST_F(WriteBehindTest, ALostWriteReachesTheWriterAndARefusedHintDoesNot) {
  struct Case {
    const char* call;
    std::function<bool(const DiskCall&)> rule;
  };
  const std::int64_t last = 3 * WINDOW;
  const std::vector<Case> cases{
      {"start of the write-out",
       [&](const DiskCall& call) {
         return call.op == DiskOp::sync_file_range && call.offset == last && !waits_for_window(call);
       }},
      {"wait for the write-out", [&](const DiskCall& call) { return waits_for_window(call) && call.offset == last; }},
      {"dropping the pages",
       [&](const DiskCall& call) { return call.op == DiskOp::posix_fadvise && call.offset == last; }},
      {"periodic sync", [](const DiskCall& call) { return call.op == DiskOp::fdatasync; }},
  };
  for (const Case& test : cases) {
    for (const int error : {EIO, ENOSPC, EDQUOT, EINVAL, ESPIPE}) {
      SCOPED_TRACE(std::string(test.call) + ", errno " + std::to_string(error));
      ScriptedDisk script;
      script.fail_once(test.rule, error);
      // The first sync is asked after two windows; the third waits for it,
      // so that it is made before the end.
      script.hold([](const DiskCall& call) { return waits_for_window(call) && call.offset == 2 * WINDOW; },
                  [](const DiskCall& call) { return call.op == DiskOp::fdatasync; });
      const bool lost = error != EINVAL && error != ESPIPE;
      WriteBehind write_behind(fd.get(), 0, WINDOW, script);
      int reported = 0;
      try {
        for (int window = 0; window < 4; ++window) {
          posix::write_all(fd.get(), std::string(WINDOW, 'w'));
          write_behind.appended(WINDOW);
        }
        write_behind.finish();
      } catch (const posix::FileError& failure) {
        reported = failure.error_number();
      }
      EXPECT_TRUE(script.failed());
      EXPECT_EQ(reported, lost ? error : 0);
    }
  }
}

}  // namespace
}  // namespace kovra::transfers
