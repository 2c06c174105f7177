// The write-out of a growing partial, driven through a scripted disk whose
// held calls the test lets go one at a time: the writer waits once too many
// complete windows are not on the disk yet and goes on as soon as one of
// them is, finish() waits for every window however a window's settling
// falls against its own wait, every window is written out and its pages
// dropped by the end, and a failure that the disk reports to any call of the
// write-out reaches the writer (an early one while the writer still writes,
// within the bound of windows off the disk), while a hint the file system
// does not take is no failure.

#include "app/transfers/write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/posix_file.h"
#include "tests/transfers/scratch_folder.h"
#include "tests/transfers/scripted_disk.h"

namespace kovra::transfers {
namespace {

using testing::DiskCall;
using testing::DiskOp;
using testing::InBackground;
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

// The disk holds every window's write-out until the test lets it go. The
// first MAX_UNSETTLED windows are taken at once. Each later one waits: the
// writer announces a wait, and nothing but the oldest window off the disk,
// which the disk holds, can end it; the test lets that one window go and the
// writer goes on. finish() waits likewise for each window left. By the end
// every window was written out and dropped, once and in order.
TEST_F(WriteBehindTest, TheWriterWaitsWhileTheUnsettledWindowsAreAtTheLimit) {
  disk.hold(waits_for_window);
  constexpr std::int64_t WINDOWS = WriteBehind::MAX_UNSETTLED + 8;
  {
    WriteBehind write_behind(fd.get(), 0, WINDOW, disk);
    const testing::HoldsEndOnExit holds_end(disk);
    for (std::int64_t window = 0; window < WriteBehind::MAX_UNSETTLED; ++window) append_window(write_behind);
    EXPECT_EQ(disk.waits(), 0) << "the writer waited with no more than MAX_UNSETTLED windows off the disk";

    for (std::int64_t window = WriteBehind::MAX_UNSETTLED; window < WINDOWS; ++window) {
      const std::string number = std::to_string(window);
      const std::int64_t oldest = window - WriteBehind::MAX_UNSETTLED;
      const std::int64_t waits = disk.waits();
      InBackground<void> appending(disk, [&] { append_window(write_behind); });
      disk.await_wait_after(waits, "the writer to wait for the disk at window " + number);
      EXPECT_EQ(disk.await_held("the write-out of the oldest window off the disk").offset, oldest * WINDOW);
      EXPECT_FALSE(appending.ended()) << "window " << number << " was taken with "
                                      << WriteBehind::MAX_UNSETTLED + 1 << " windows off the disk";
      disk.release_oldest();
      appending.result("the writer to take window " + number + " once window " + std::to_string(oldest) +
                       " was on the disk");
    }

    InBackground<void> finishing(disk, [&] { write_behind.finish(); });
    for (std::int64_t window = WINDOWS - WriteBehind::MAX_UNSETTLED; window < WINDOWS; ++window) {
      EXPECT_EQ(disk.await_held("the write-out of window " + std::to_string(window)).offset, window * WINDOW);
      EXPECT_FALSE(finishing.ended()) << "finish() returned with window " << window << " off the disk";
      disk.release_oldest();
    }
    finishing.result("finish() to return once every window was on the disk");
  }
  std::vector<std::int64_t> expected;
  for (std::int64_t window = 0; window < WINDOWS; ++window) expected.push_back(window * WINDOW);
  EXPECT_EQ(offsets_of(waits_for_window), expected);
  EXPECT_EQ(offsets_of([](const DiskCall& call) { return call.op == DiskOp::posix_fadvise; }), expected);
}

// The order that once left a test's last windows held for good: finish()
// announces its wait and, before it looks at the windows again, the oldest
// window settles and the settle thread comes to hold the next one. finish()
// then sleeps on the one wait it announced; the windows it still waits for
// must wake it as each reaches the disk.
TEST_F(WriteBehindTest, FinishWakesForWindowsThatSettleBetweenItsAnnouncedWaitAndItsSleep) {
  disk.hold(waits_for_window);
  WriteBehind write_behind(fd.get(), 0, WINDOW, disk);
  const testing::HoldsEndOnExit holds_end(disk);
  constexpr std::int64_t WINDOWS = 3;  // fewer than are written out at once: all wait for finish()
  for (std::int64_t window = 0; window < WINDOWS; ++window) append_window(write_behind);
  bool first = true;
  std::atomic<bool> window_settled{false};  // window 0 settled between finish()'s announcement and its sleep
  disk.on_wait([&] {
    if (!std::exchange(first, false)) return;
    EXPECT_EQ(disk.await_held("window 0's write-out while finish() is about to wait").offset, 0);
    disk.release_oldest();
    EXPECT_EQ(disk.await_held("window 1's write-out once window 0 settled").offset, WINDOW);
    window_settled = true;
    disk.poke();
  });
  InBackground<void> finishing(disk, [&] { write_behind.finish(); });
  disk.await("finish() to announce a wait and window 0 to settle before it sleeps",
             [&](const testing::DiskState&) { return window_settled.load(); });
  for (std::int64_t window = 1; window < WINDOWS; ++window) {
    EXPECT_EQ(disk.await_held("the write-out of window " + std::to_string(window)).offset, window * WINDOW);
    EXPECT_FALSE(finishing.ended()) << "finish() returned with window " << window << " off the disk";
    disk.release_oldest();
  }
  finishing.result("finish() to return once the last window was on the disk");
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

// A lost write of the first window reaches the writer while it still writes.
// Nothing settles after it, so the writer hears of it by the window that
// would pass the bound of windows off the disk at the latest, not when the
// file is complete.
TEST_F(WriteBehindTest, ALostWriteOfTheFirstWindowStopsTheWriterWithinTheBound) {
  disk.fail_once([](const DiskCall& call) { return waits_for_window(call) && call.offset == 0; }, EIO);
  WriteBehind write_behind(fd.get(), 0, WINDOW, disk);
  // Appended on a thread of its own, up to twice the bound: the windows
  // taken and the error reported.
  InBackground<std::pair<std::int64_t, int>> writing(disk, [&] {
    std::int64_t taken = 0;
    try {
      while (taken < 2 * WriteBehind::MAX_UNSETTLED) {
        append_window(write_behind);
        ++taken;
      }
    } catch (const posix::FileError& failure) {
      return std::pair(taken, failure.error_number());
    }
    return std::pair(taken, 0);
  });
  const auto [taken, reported] = writing.result("the writer to stop over the lost first window");
  EXPECT_TRUE(disk.failed()) << "the first window was never written out";
  EXPECT_EQ(reported, EIO) << "the writer took " << taken << " windows over a lost one";
  EXPECT_LE(taken, WriteBehind::MAX_UNSETTLED) << "windows were taken past the bound after the first was lost";
}

}  // namespace
}  // namespace kovra::transfers
