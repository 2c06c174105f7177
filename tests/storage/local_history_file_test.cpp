// How a save writes the history file: unchanged tasks copied from the file
// written before, never a byte the file no longer holds, and what earlier
// saves killed before their move left beside the file removed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>

#include "app/platform/crypto.h"
#include "app/platform/posix_file.h"
#include "app/storage/local_history.h"
#include "app/storage/local_history_file.h"
#include "tests/support/file_contents.h"
#include "tests/support/scripted_history_disk.h"
#include "tests/support/scripted_protector.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScriptedSealer;
using testing::TemporaryFolder;
using testing::write_file;

const std::string HEX32 = "0123456789abcdeffedcba9876543210";

std::string entry_text(const std::string& id, std::size_t padding = 0) {
  Json object = Json::object();
  object["id"] = id;
  object["pad"] = std::string(padding, 'p');
  return write_history_entry(object);
}

// The entries of a list, and where the writer placed each.
struct ListEntries : HistoryEntries {
  explicit ListEntries(std::vector<HistoryEntrySource> entries) : list(std::move(entries)), places(list.size()) {}
  std::size_t size() const override { return list.size(); }
  HistoryEntrySource at(std::size_t index) override {
    EXPECT_FALSE(placed_yet.contains(index)) << "asked for entry " << index << " after it was placed";
    return list.at(index);
  }
  void placed(std::size_t index, const HistoryTextRange& range) override {
    EXPECT_TRUE(placed_yet.insert(index).second) << "entry " << index << " placed twice";
    places.at(index) = range;
  }
  std::vector<HistoryEntrySource> list;
  std::vector<HistoryTextRange> places;
  std::set<std::size_t> placed_yet;
};

// A file written by write_history_file from `texts`, open for reading, and
// where it put them.
struct WrittenFile {
  posix::UniqueFd fd;
  std::vector<HistoryTextRange> ranges;
};

WrittenFile write_texts(const fs::path& path, const std::vector<std::string>& texts) {
  std::vector<HistoryEntrySource> list;
  for (const std::string& text : texts) list.push_back({text});
  ListEntries entries(std::move(list));
  WrittenFile file{posix::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)), {}};
  write_history_file(file.fd.get(), -1, entries);
  file.ranges = entries.places;
  return file;
}

std::string assembled(const std::vector<std::string>& texts) {
  return assemble_history_document(std::vector<std::string_view>(texts.begin(), texts.end()));
}

// A document mixing texts in memory and texts copied from an earlier file,
// in any order, is byte for byte the one written from texts alone, with each
// text where the writer says; a copied text that the earlier file no longer
// holds (a byte, a separator, a file that ends early) is refused.
TEST(LocalHistoryFileTest, CopiesTextsFromTheEarlierFileAndRefusesWhatChanged) {
  TemporaryFolder temp;
  // One text longer than the writer's buffer (64 KiB), so a copy of it
  // stands alone, and more neighbours than one buffer holds after the five.
  std::vector<std::string> old_texts = {entry_text("a"), entry_text("b", 100 * 1024), entry_text("c"),
                                        entry_text("d"), entry_text("e")};
  for (int i = 0; i < 200; ++i) old_texts.push_back(entry_text("n" + std::to_string(i), 500));
  WrittenFile earlier = write_texts(temp.path() / "earlier", old_texts);
  EXPECT_EQ(read_file(temp.path() / "earlier"), assembled(old_texts));
  for (std::size_t i = 0; i < old_texts.size(); ++i) {
    EXPECT_EQ(read_file(temp.path() / "earlier").substr(earlier.ranges[i].offset, earlier.ranges[i].length),
              old_texts[i]);
  }

  struct Case {
    std::string name;
    std::vector<int> order;  // an index of old_texts is copied, -1 a new text
  };
  const Case cases[] = {
      {"the first five copied", {0, 1, 2, 3, 4}},
      {"a new first text", {-1, 0, 1, 2, 3, 4}},
      {"reordered, one dropped", {4, 2, 3, 0}},
      {"new texts among copied ones", {0, -1, 2, 3, -1, 1}},
      {"one copied twice", {2, 2, 3}},
      {"nothing", {}},
  };
  std::vector<Case> all_cases(std::begin(cases), std::end(cases));
  all_cases.push_back({"all copied", {}});
  for (int i = 0; i < static_cast<int>(old_texts.size()); ++i) all_cases.back().order.push_back(i);
  all_cases.push_back({"all copied, a new text among the neighbours", all_cases.back().order});
  all_cases.back().order.insert(all_cases.back().order.begin() + 100, -1);
  for (const Case& c : all_cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> texts;
    std::vector<HistoryEntrySource> entries;
    int fresh = 0;
    for (const int index : c.order) texts.push_back(index < 0 ? entry_text("new-" + std::to_string(fresh++)) : old_texts[index]);
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      entries.push_back(c.order[i] < 0 ? HistoryEntrySource{texts[i]} : HistoryEntrySource{{}, &earlier.ranges[c.order[i]]});
    }
    const fs::path path = temp.path() / "next";
    posix::UniqueFd out(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ListEntries list(entries);
    write_history_file(out.get(), earlier.fd.get(), list);
    ASSERT_EQ(list.placed_yet.size(), texts.size()) << "every entry placed";
    const std::vector<HistoryTextRange>& ranges = list.places;
    const std::string written = read_file(path);
    EXPECT_EQ(written, assembled(texts));
    ASSERT_EQ(ranges.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(written.substr(ranges[i].offset, ranges[i].length), texts[i]) << i;
      EXPECT_EQ(ranges[i].digest, history_text_digest(texts[i])) << i;
    }
  }

  struct Change {
    std::string name;
    std::function<void(int fd)> apply;
  };
  const auto overwrite = [](std::uint64_t at, const std::string& bytes) {
    return [at, bytes](int fd) { ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size())); };
  };
  const std::uint64_t c_at = earlier.ranges[2].offset;
  const Change changes[] = {
      {"a byte inside a text", overwrite(c_at + 10, "#")},
      {"the separator between two texts", overwrite(c_at + earlier.ranges[2].length, ";")},
      {"the file ends early", [&](int fd) { ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c_at + 5)), 0); }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    WrittenFile changed = write_texts(temp.path() / "changed", old_texts);
    change.apply(changed.fd.get());
    ListEntries entries(std::vector<HistoryEntrySource>{{{}, &changed.ranges[2]}, {{}, &changed.ranges[3]}});
    posix::UniqueFd out(::open((temp.path() / "refused").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    EXPECT_THROW(write_history_file(out.get(), changed.fd.get(), entries), PreviousHistoryChanged);
  }
  posix::UniqueFd out(::open((temp.path() / "none").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ListEntries copied(std::vector<HistoryEntrySource>{{{}, &earlier.ranges[0]}});
  EXPECT_THROW(write_history_file(out.get(), -1, copied), PreviousHistoryChanged)
      << "no earlier file to copy from";
}

class LocalHistorySavingTest : public ::testing::Test {
 protected:
  void SetUp() override { set_task_clock([] { return DateTime(2024, 5, 1, 9, 30, 15); }); }
  void TearDown() override { set_task_clock(nullptr); }

  fs::path folder() const { return temp_.path() / "state"; }
  fs::path path() const { return folder() / "local_history.json"; }

  LocalHistoryStore store(const fs::path& file) {
    return LocalHistoryStore(file, LocalHistoryStoreOptions{.protector = sealer_});
  }

  static DownloadTask task(const std::string& id, int progress = 100) {
    return DownloadTask({.id = id,
                         .title = "标题 " + id,
                         .output_dir = "/tmp/downloads",
                         .media = {.video_count = 1, .image_count = 0},
                         .submitted_link = "https://v.example.cn/" + id,
                         .stage = TaskStage::COMPLETED,
                         .status = TaskStatus::COMPLETED,
                         .progress = progress,
                         .downloaded_files = {id + ".mp4"},
                         .created_at = DateTime(2024, 5, 1, 10, 0, 0),
                         .updated_at = DateTime(2024, 5, 1, 10, 5, 0)});
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.insert(entry.path().filename().string());
    return names;
  }

  TemporaryFolder temp_;
  std::shared_ptr<ScriptedSealer> sealer_ = std::make_shared<ScriptedSealer>();
};

// A task handed over as the same object again is written from the bytes of
// the file, not encoded again, save after save while the tasks around it
// come, change and go: a change made behind the store's back to such an
// object (which the page never does) does not reach the file.
TEST_F(LocalHistorySavingTest, AnUnchangedTaskIsCopiedFromTheFileWrittenBefore) {
  LocalHistoryStore history = store(path());
  const auto first = std::make_shared<DownloadTask>(task("a", 10));
  HistorySnapshot snapshot = {std::make_shared<const DownloadTask>(task("b")), first,
                              std::make_shared<const DownloadTask>(task("c"))};
  history.save_snapshot(snapshot);
  first->progress = 99;
  const auto holds_old_text = [this] {
    const std::vector<DownloadTask> stored = store(path()).load();
    const auto a = std::find_if(stored.begin(), stored.end(), [](const DownloadTask& t) { return t.id == "a"; });
    return a != stored.end() && a->progress == 10;
  };
  const std::vector<std::function<void()>> changes = {
      [] {},
      [&] { snapshot.insert(snapshot.begin(), std::make_shared<const DownloadTask>(task("new-1"))); },
      [&] { snapshot.back() = std::make_shared<const DownloadTask>(task("c", 50)); },
      [&] { snapshot.erase(snapshot.begin()); },
      [&] { std::swap(snapshot.front(), snapshot.back()); },
      [&] { snapshot.push_back(std::make_shared<const DownloadTask>(task("new-2", 3))); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    history.save_snapshot(snapshot);
    EXPECT_TRUE(holds_old_text()) << "save " << i << ": copied, so the old text";
  }
  std::replace(snapshot.begin(), snapshot.end(), static_cast<SharedTask>(first),
               static_cast<SharedTask>(std::make_shared<const DownloadTask>(*first)));
  history.save_snapshot(snapshot);
  EXPECT_FALSE(holds_old_text()) << "a new object is encoded";
}

// The document that encoding every task anew writes.
std::string encoded_document(const HistorySnapshot& tasks) {
  std::vector<Json> objects;
  for (const SharedTask& task : tasks) {
    objects.push_back(encode_history_entry(
        *task, crypto::base64_encode(ScriptedSealer::seal(SecureBytes(to_bytes(task->submitted_link))))));
  }
  return write_history_document(objects);
}

// Random sequences of saves of a changing history, with the file changed,
// replaced or cut short by someone else between saves or during one: after
// every save the file holds exactly the bytes that encoding every task
// anew writes.
TEST_F(LocalHistorySavingTest, AlwaysWritesWhatEncodingEveryTaskWrites) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const fs::path file = folder() / ("history-" + std::to_string(seed) + ".json");
    LocalHistoryStore history = store(file);
    HistorySnapshot tasks;
    int next_id = 0;
    for (int i = 0; i < 8; ++i) tasks.push_back(std::make_shared<const DownloadTask>(task("t" + std::to_string(next_id++))));
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };

    for (int step = 0; step < 30; ++step) {
      std::string done;
      switch (std::uniform_int_distribution<int>(0, 9)(random)) {
        case 0:
          tasks.insert(tasks.begin(), std::make_shared<const DownloadTask>(task("t" + std::to_string(next_id++))));
          done = "added";
          break;
        case 1:
          if (!tasks.empty()) tasks.erase(tasks.begin() + static_cast<std::ptrdiff_t>(pick(tasks.size())));
          done = "removed";
          break;
        case 2:
          if (tasks.size() > 1) std::swap(tasks[pick(tasks.size())], tasks[pick(tasks.size())]);
          done = "swapped";
          break;
        case 3:
          // The same id twice, as a file written elsewhere may hold.
          if (!tasks.empty()) tasks.push_back(std::make_shared<const DownloadTask>(*tasks[pick(tasks.size())]));
          done = "repeated";
          break;
        case 4: {
          // Changed in place, at the same size: its times tell.
          const std::string bytes = read_file(file);
          if (!bytes.empty()) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
            const char mark = '#';
            EXPECT_EQ(::pwrite(fd, &mark, 1, static_cast<off_t>(pick(bytes.size()))), 1);
            ::close(fd);
          }
          done = "changed in place";
          break;
        }
        case 5:
          // Replaced by another program's file.
          if (fs::exists(file)) {
            write_file(folder() / "other", read_file(file).substr(0, read_file(file).size() / 2));
            fs::rename(folder() / "other", file);
          }
          done = "replaced";
          break;
        case 6:
          if (fs::exists(file)) fs::resize_file(file, fs::file_size(file) / 3);
          done = "cut short";
          break;
        case 7: {
          // Changed while the save runs: after its check of the file's times,
          // while it seals the link of a new task, before it copies.
          sealer_->on_protect = [&file, &pick](const SecureBytes& plaintext) {
            const std::string bytes = read_file(file);
            if (!bytes.empty()) {
              const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
              const char mark = '#';
              EXPECT_EQ(::pwrite(fd, &mark, 1, static_cast<off_t>(pick(bytes.size()))), 1);
              ::close(fd);
            }
            return ScriptedSealer::seal(plaintext);
          };
          tasks.insert(tasks.begin(), std::make_shared<const DownloadTask>(task("t" + std::to_string(next_id++))));
          done = "changed during the save";
          break;
        }
        default:
          for (int changes = 0; changes < 2 && !tasks.empty(); ++changes) {
            const std::size_t at = pick(tasks.size());
            tasks[at] = std::make_shared<const DownloadTask>(task(tasks[at]->id, static_cast<int>(pick(100))));
          }
          done = "progress";
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + done);
      history.save_snapshot(tasks);
      sealer_->on_protect = ScriptedSealer::seal;
      ASSERT_EQ(read_file(file), encoded_document(tasks));
    }
  }
}

// What a save killed before its move left beside the file goes with the
// next save; everything else stays, another file's temporaries included.
TEST_F(LocalHistorySavingTest, ASaveRemovesWhatEarlierSavesLeftBehind) {
  LocalHistoryStore history = store(path());
  history.save({task("a")});
  const std::string left = ".local_history.json." + HEX32 + ".tmp";
  const std::string left_too = ".local_history.json." + std::string(32, 'e') + ".tmp";
  write_file(folder() / left, std::string(50000, 'x'));
  write_file(folder() / left_too, "");
  const std::set<std::string> others = {
      ".local_history.json.0123456789abcdef.tmp",                     // 16 digits: not the history's
      ".local_history.json." + HEX32 + ".tmp.bak",
      ".local_history.json.0123456789ABCDEFFEDCBA9876543210.tmp",
      ".preferences.json." + HEX32 + ".tmp",
      ".history-fingerprint.key." + HEX32 + ".tmp",
      "preferences.json.tmp",
  };
  for (const std::string& name : others) write_file(folder() / name, "keep");
  const std::string linked = ".local_history.json." + std::string(32, '7') + ".tmp";
  fs::create_symlink(folder() / "preferences.json.tmp", folder() / linked);

  history.save({task("a"), task("b")});
  const std::vector<std::string> removed = history.removed_temporaries();
  EXPECT_EQ(std::set<std::string>(removed.begin(), removed.end()), (std::set<std::string>{left, left_too}));
  std::set<std::string> expected = others;
  expected.insert({"local_history.json", linked});
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(read_file(folder() / "preferences.json.tmp"), "keep");
  EXPECT_EQ(store(path()).load().size(), 2u);

  history.save({task("a")});
  EXPECT_TRUE(history.removed_temporaries().empty());
}

// A save killed after its temporary is written and before it is moved
// leaves the temporary (its whole size); the next save, by another process,
// removes it and writes the history whole.
TEST_F(LocalHistorySavingTest, TheNextSaveRemovesTheTemporaryOfASaveKilledBeforeItsMove) {
  std::vector<DownloadTask> tasks;
  for (int i = 0; i < 50; ++i) tasks.push_back(task("t" + std::to_string(i)));
  store(path()).save(tasks);
  const std::string before = read_file(path());

  const pid_t child = ::fork();
  if (child == 0) {
    LocalHistoryStoreOptions options{.protector = sealer_};
    auto disk = std::make_shared<testing::ScriptedHistoryDisk>();
    disk->before_replace = [](const fs::path&, const fs::path&) { ::raise(SIGKILL); };
    options.file_ops = std::move(disk);
    tasks.push_back(task("new"));
    try {
      LocalHistoryStore(path(), options).save(tasks);
    } catch (...) {
    }
    ::_exit(1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was killed at its move";
  std::set<std::string> left = entries();
  left.erase("local_history.json");
  ASSERT_EQ(left.size(), 1u);
  const std::string temporary = *left.begin();
  EXPECT_GT(fs::file_size(folder() / temporary), before.size()) << "the whole new document";
  EXPECT_EQ(read_file(path()), before);

  LocalHistoryStore next = store(path());
  std::vector<DownloadTask> loaded = next.load();
  ASSERT_EQ(loaded.size(), 50u);
  next.save(loaded);
  EXPECT_EQ(next.removed_temporaries(), std::vector<std::string>{temporary});
  EXPECT_EQ(entries(), std::set<std::string>{"local_history.json"});
  EXPECT_EQ(read_file(path()), before);
}

// The calls of a save through a disk the test watches: a first save that
// encodes every task, then one that copies the unchanged tasks from the file
// the first wrote. Each time the temporary is synced after its last write
// and before it replaces the file: a move kept by a power cut then never
// names a file whose bytes were lost.
TEST_F(LocalHistorySavingTest, TheTemporaryIsSyncedAfterItsLastWriteAndBeforeItReplacesTheFile) {
  auto disk = std::make_shared<testing::ScriptedHistoryDisk>();
  LocalHistoryStore history(path(), LocalHistoryStoreOptions{.protector = sealer_, .file_ops = disk});
  HistorySnapshot tasks;
  for (int i = 0; i < 200; ++i) tasks.push_back(std::make_shared<const DownloadTask>(task("t" + std::to_string(i))));
  for (const char* save : {"first save", "save that copies"}) {
    SCOPED_TRACE(save);
    disk->forget_calls();
    history.save_snapshot(tasks);
    const std::vector<testing::HistoryCall> calls = disk->calls();
    const auto index_of = [&](const std::function<bool(const testing::HistoryCall&)>& which, bool last = false) {
      std::ptrdiff_t found = -1;
      for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!which(calls[i])) continue;
        found = static_cast<std::ptrdiff_t>(i);
        if (!last) break;
      }
      return found;
    };
    const std::ptrdiff_t move = index_of([](const auto& call) { return call.kind == testing::HistoryCallKind::replace; });
    ASSERT_GE(move, 0) << "no move";
    const std::string temporary = calls[static_cast<std::size_t>(move)].file;
    EXPECT_EQ(calls[static_cast<std::size_t>(move)].target, "local_history.json");
    const auto on_temporary = [&](testing::HistoryCallKind kind) {
      return [&, kind](const testing::HistoryCall& call) { return call.kind == kind && call.file == temporary; };
    };
    const std::ptrdiff_t last_write = index_of(on_temporary(testing::HistoryCallKind::write), true);
    const std::ptrdiff_t sync = index_of(on_temporary(testing::HistoryCallKind::fsync), true);
    ASSERT_GE(last_write, 0) << "nothing written to " << temporary;
    ASSERT_GE(sync, 0) << "the temporary was never synced";
    EXPECT_LT(last_write, sync) << "written after its sync";
    EXPECT_LT(sync, move) << "synced after it replaced the file";
    const bool copied = index_of([](const auto& call) { return call.kind == testing::HistoryCallKind::read; }) >= 0;
    EXPECT_EQ(copied, std::string(save) == "save that copies");
    EXPECT_TRUE(read_file(path()) == encoded_document(tasks)) << "not the document of every task";
  }
}

// Each call of a save that copies fails once, with EIO and with ENOSPC. A
// failed creation, write, sync or move fails the save with the system's
// error, leaves the old file byte for byte and no temporary, and the next
// save writes the history whole. A failed read of the file copied from is
// no reason to fail: that save encodes every task, as it does for a file
// changed behind its back, and the next one copies again.
TEST_F(LocalHistorySavingTest, AFailedCallLeavesTheOldFileAndAFailedReadOfItEncodesEveryTask) {
  using Kind = testing::HistoryCallKind;
  const std::pair<const char*, Kind> calls[] = {
      {"creation of the temporary", Kind::create}, {"write", Kind::write}, {"read of the file held", Kind::read},
      {"sync", Kind::fsync},                       {"move", Kind::replace},
  };
  int round = 0;
  for (const auto& [name, kind] : calls) {
    for (const int error : {EIO, ENOSPC}) {
      SCOPED_TRACE(std::string(name) + ", " + std::strerror(error));
      const fs::path file = folder() / ("history-" + std::to_string(round++) + ".json");
      auto disk = std::make_shared<testing::ScriptedHistoryDisk>();
      LocalHistoryStore history(file, LocalHistoryStoreOptions{.protector = sealer_, .file_ops = disk});
      HistorySnapshot tasks;
      for (int i = 0; i < 300; ++i) {
        tasks.push_back(std::make_shared<const DownloadTask>(task("t" + std::to_string(i))));
      }
      history.save_snapshot(tasks);
      const std::string before = read_file(file);
      tasks[7] = std::make_shared<const DownloadTask>(task("t7", 42));

      disk->fail_once([kind](const testing::HistoryCall& call) { return call.kind == kind; }, error);
      if (kind == Kind::read) {
        EXPECT_NO_THROW(history.save_snapshot(tasks)) << "a failed read of the file held failed the save";
        EXPECT_TRUE(disk->failed()) << "the save read nothing of the file held";
        EXPECT_TRUE(read_file(file) == encoded_document(tasks)) << "not the document of every task";
      } else {
        try {
          history.save_snapshot(tasks);
          ADD_FAILURE() << "the save succeeded over a failed " << name;
        } catch (const posix::FileError& failure) {
          EXPECT_EQ(failure.error_number(), error);
        }
        EXPECT_TRUE(disk->failed());
        EXPECT_TRUE(read_file(file) == before) << "the old file changed";
        for (const auto& entry : fs::directory_iterator(folder())) {
          EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << "left " << entry.path().filename();
        }
        history.save_snapshot(tasks);
        EXPECT_TRUE(read_file(file) == encoded_document(tasks)) << "not the document of every task";
      }

      // And the save after copies from the file again.
      tasks[8] = std::make_shared<const DownloadTask>(task("t8", 43));
      disk->forget_calls();
      history.save_snapshot(tasks);
      EXPECT_TRUE(read_file(file) == encoded_document(tasks)) << "not the document of every task";
      const std::vector<testing::HistoryCall> later = disk->calls();
      EXPECT_TRUE(std::any_of(later.begin(), later.end(), [](const auto& call) { return call.kind == Kind::read; }))
          << "the next save did not copy";
    }
  }
}

}  // namespace
}  // namespace kovra
