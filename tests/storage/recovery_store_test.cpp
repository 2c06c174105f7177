// The folder store's contract: loading, limits, the folder and its locks.

#include <sys/time.h>

#include "app/storage/recovery_record_codec.h"
#include "tests/storage/recovery_fixture.h"

namespace kovra::recovery::testing {
namespace {

// Checks the folder store's contract through the shared fixture, whose scripted file calls, fake
// protector, fake lock timing and settable clock let each test steer failures and time. The tests
// cover load order and expiry, records that cannot be opened or are misnamed, the caps on records,
// entries and bytes, and how the folder and its lock file are made or refused. They also cover
// waiting on the file lock and on the in-process lock, removal of stale temporaries, upper-case
// task ids, folder syncs after renames, and text forms that show no folder.
TEST_F(RecoveryStoreTest, LoadsLiveRecordsOldestFirstAndCollectsExpiredOnes) {
  const RecoveryRecord later = record_for(ID_A, "a", NOW.plus_microseconds(1));
  const RecoveryRecord tie_c = record_for(ID_C, "c");
  const RecoveryRecord tie_b = record_for(ID_B, "b", NOW.with_offset(0));  // same instant, another offset
  for (const auto& record : {later, tie_c, tie_b}) store().save(record);
  // Order is by instant, not by the written offset, so tie_b and tie_c compare as equal times.
  const auto loaded = store().load_all();
  // Equal times keep the order of the file names: 16fd… (C) before 7c9e… (B).
  EXPECT_EQ(loaded, (std::vector<RecoveryRecord>{tie_c, tie_b, later}));
  // A load at the default reference time collects nothing.
  EXPECT_TRUE(store().expired_records().empty());

  // A record expiring exactly at the reference time has expired.
  const DateTime expiry = tie_b.expires_at();
  // tie_c shares tie_b's instant, so both expire at this reference and their files are removed.
  EXPECT_EQ(store().load_all(expiry), std::vector<RecoveryRecord>{later});
  // expired_records returns what the last load collected, oldest first.
  EXPECT_EQ(store().expired_records(), (std::vector<RecoveryRecord>{tie_c, tie_b}));
  EXPECT_FALSE(fs::exists(record_path(ID_B)));

  // A failed load also empties the list the load before had collected.
  EXPECT_THROW(store().load_all(DateTime(2025, 3, 1)), RecoveryStorageError);  // no offset
  EXPECT_TRUE(store().expired_records().empty());
  // One second past later's expiry the last record goes too, and only the lock file stays.
  EXPECT_EQ(store().load_all(later.expires_at().plus_microseconds(1'000'000)), std::vector<RecoveryRecord>{});
  EXPECT_EQ(store().expired_records(), std::vector<RecoveryRecord>{later});
  EXPECT_EQ(entries(folder()), std::vector<std::string>{".recovery.lock"});
}

TEST_F(RecoveryStoreTest, UnopenableRecordsAreSkippedAndKept) {
  store().save(record_for(ID_A));
  store().save(record_for(ID_B));
  // With every unseal failing, records are skipped rather than refused, and their files stay.
  protector_->fail_unprotect = true;
  EXPECT_TRUE(store().load_all().empty());
  EXPECT_TRUE(fs::exists(record_path(ID_A)));
  protector_->fail_unprotect = false;
  // Once unsealing works again, both records come back.
  EXPECT_EQ(store().load_all().size(), 2u);

  // An expired record whose file cannot be removed is still reported, and again next time.
  ops_->before = [&](std::string_view call, const fs::path& path) {
    if (call == "unlink" && path == record_path(ID_A)) throw posix::FileError(EACCES, "denied");
  };
  // 8 × 86,400 × 1,000,000 microseconds puts the reference eight days past NOW, when both records
  // have expired.
  const DateTime late = NOW.plus_microseconds(8LL * 86'400 * 1'000'000);
  EXPECT_TRUE(store().load_all(late).empty());
  // Both are reported, though ID_A's file could not be removed.
  EXPECT_EQ(task_ids(store().expired_records()), (std::vector<std::string>{ID_A, ID_B}));
  EXPECT_TRUE(store().load_all(late).empty());
  // Only ID_A is reported on the next load, because ID_B's file was removed the first time.
  EXPECT_EQ(task_ids(store().expired_records()), std::vector<std::string>{ID_A});
}

TEST_F(RecoveryStoreTest, MisnamedRecordFilesAreRemovedUnlessTheyCannotBe) {
  store().save(record_for(ID_A));
  const std::string sealed = read_file(record_path(ID_A));
  // A valid sealed record copied under an upper-case id, an id without hyphens and a bare suffix;
  // all three are removed.
  write_file(folder() / "0F8FAD5B-D9CB-469F-A165-70867728950E.bin", sealed);
  write_file(folder() / "0f8fad5bd9cb469fa16570867728950e.bin", sealed);
  write_file(folder() / ".bin", sealed);
  fs::create_symlink(folder() / "nowhere", folder() / "dangling.bin");  // left alone
  // Only the correctly named file loads.
  EXPECT_EQ(task_ids(store().load_all()), std::vector<std::string>{ID_A});
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{".recovery.lock", ID_A + ".bin", "dangling.bin"}));

  // A folder named like a record file cannot be removed like one, so loads and saves are refused.
  fs::create_directory(folder() / "folder.bin");
  EXPECT_THROW(store().load_all(), RecoveryStorageError);
  EXPECT_THROW(store().save(record_for(ID_B)), RecoveryStorageError);
}

TEST_F(RecoveryStoreTest, AHundredLiveRecordsAtMost) {
  // Fills the folder with exactly MAX_RECORDS live records.
  for (std::size_t i = 0; i < MAX_RECORDS; ++i) store().save(record_for(numbered_id(i)));
  // A new task beyond the cap is refused.
  EXPECT_THROW(store().save(record_for(ID_A)), RecoveryStorageError);
  // A save for an id already present replaces that record, so the count stays at the cap.
  store().save(record_for(numbered_id(42)).with_filename_stem("renamed"));  // a replacement is admitted
  EXPECT_EQ(store().load_all().size(), MAX_RECORDS);

  // A 101st file placed from outside makes every load fail; nothing is removed.
  fs::copy_file(record_path(numbered_id(0)), record_path(ID_A));
  // The cap is checked before expiry is collected, so nothing is collected.
  EXPECT_THROW(store().load_all(), RecoveryStorageError);
  EXPECT_TRUE(store().expired_records().empty());
  // MAX_RECORDS + 1 record files plus the lock file.
  EXPECT_EQ(entries(folder()).size(), MAX_RECORDS + 2);
}

TEST_F(RecoveryStoreTest, FolderEntriesAndBytesAreBounded) {
  fs::create_directories(folder());
  // The lock file is one of the 1024 counted entries; markers and the index are not.
  for (std::size_t i = 0; i < MAX_DIRECTORY_ENTRIES - 1; ++i) write_file(folder() / ("foreign-" + std::to_string(i)), "");
  write_file(folder() / ".terminal-index", std::string(TERMINAL_INDEX_MAGIC));
  // At the limit the load still succeeds.
  EXPECT_TRUE(store().load_all().empty());
  write_file(folder() / "one-more", "");
  // One entry over, loads and saves are both refused.
  EXPECT_THROW(store().load_all(), RecoveryStorageError);
  EXPECT_THROW(store().save(record_for(ID_A)), RecoveryStorageError);

  fs::remove_all(folder());
  fs::create_directories(folder());
  // 32 MiB in all, the lock file's byte included, and the index's 34 bytes not.
  const fs::path big = folder() / "big";
  write_file(big, "");
  // big and the index then fill MAX_DIRECTORY_BYTES exactly, so the lock file's byte puts the
  // total one over.
  fs::resize_file(big, MAX_DIRECTORY_BYTES - TERMINAL_INDEX_MAGIC.size());
  write_file(folder() / ".terminal-index", std::string(TERMINAL_INDEX_MAGIC));
  EXPECT_THROW(store().load_all(), RecoveryStorageError);  // the walk at lock entry counts the index too
  // One byte less in big brings the total, lock file and index included, to exactly the limit,
  // which is allowed.
  fs::resize_file(big, MAX_DIRECTORY_BYTES - 1 - TERMINAL_INDEX_MAGIC.size());
  EXPECT_TRUE(store().load_all().empty());
}

TEST_F(RecoveryStoreTest, TheFolderIsMadeAtTheFirstOperationWithPrivateModes) {
  // A fresh store on the fixture's folder, not yet used.
  const auto store = make_store();
  EXPECT_FALSE(fs::exists(folder().parent_path()));  // building touched nothing
  EXPECT_TRUE(store->load_all().empty());
  // The folder is made owner-only, mode 0700.
  EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
  // A new lock file holds one NUL byte and is mode 0600.
  EXPECT_EQ(read_file(folder() / ".recovery.lock"), std::string(1, '\0'));
  EXPECT_EQ(fs::status(folder() / ".recovery.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // An existing lock file's content is left as found.
  write_file(folder() / ".recovery.lock", "kept");
  store->save(record_for(ID_A));
  EXPECT_EQ(read_file(folder() / ".recovery.lock"), "kept");
}

TEST_F(RecoveryStoreTest, RefusesAFolderOrLockFileThatIsNotWhatItShouldBe) {
  // real is an outside folder that the links point to; nothing may be created or changed in it.
  const fs::path real = root_.path() / "real";
  fs::create_directories(real);
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"folder is a file", [&] { write_file(folder(), "x"); }},
      {"folder is a link to a folder", [&] { fs::create_directory_symlink(real, folder()); }},
      {"folder is a dangling link", [&] { fs::create_directory_symlink(root_.path() / "none", folder()); }},
      {"lock is a link to a file", [&] {
         fs::create_directories(folder());
         write_file(real / "target", "t");
         fs::create_symlink(real / "target", folder() / ".recovery.lock");
       }},
      {"lock is a dangling link", [&] {
         fs::create_directories(folder());
         fs::create_symlink(real / "missing", folder() / ".recovery.lock");
       }},
      {"lock is a folder", [&] { fs::create_directories(folder() / ".recovery.lock"); }},
  };
  for (const auto& [name, lay_out] : cases) {
    // Each case starts from an empty parent, so the store meets the laid-out entry at the folder's
    // own place.
    fs::remove_all(folder().parent_path());
    fs::create_directories(folder().parent_path());
    lay_out();
    EXPECT_THROW(store().load_all(), RecoveryStorageError) << name;
    EXPECT_THROW(store().save(record_for(ID_A)), RecoveryStorageError) << name;
    EXPECT_THROW(store().mark_terminal(ID_A), RecoveryStorageError) << name;
    // No operation followed the dangling link to create its target.
    EXPECT_FALSE(fs::exists(real / "missing")) << name;
    // real holds only what the case put there, so nothing was written through a link.
    EXPECT_EQ(entries(real), fs::exists(real / "target") ? std::vector<std::string>{"target"} : std::vector<std::string>{})
        << name;
    fs::remove_all(real);
    fs::create_directories(real);
  }

  // A folder reached through a linked parent is fine.
  fs::remove_all(folder().parent_path());
  // The parent itself is a link; the store accepts it and writes into the linked folder.
  fs::create_directory_symlink(real, folder().parent_path());
  store().save(record_for(ID_A));
  EXPECT_TRUE(fs::exists(real / "recovery" / (ID_A + ".bin")));
}

TEST_F(RecoveryStoreTest, AnotherHolderOfTheFileLockMakesOperationsWaitThenFail) {
  fs::create_directories(folder());
  // Takes the file lock on a separate descriptor; flock locks on separate opens of a file conflict
  // even within one process, so the store cannot get it.
  const int holder = ::open((folder() / ".recovery.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  EXPECT_THROW(store().save(record_for(ID_A)), RecoveryStorageError);
  // timing_ records the sleeps instead of sleeping, and the tolerance of one allows for the
  // boundary retry.
  EXPECT_NEAR(static_cast<double>(timing_.sleeps.size()), 100.0, 1.0);  // every 0.05 s for 5 s
  EXPECT_TRUE(std::all_of(timing_.sleeps.begin(), timing_.sleeps.end(), [](double s) { return s == LOCK_RETRY_SECONDS; }));
  EXPECT_GE(timing_.now, LOCK_TIMEOUT_SECONDS);
  // The failed save wrote nothing.
  EXPECT_FALSE(fs::exists(record_path(ID_A)));

  // Let go within the time: the operation goes ahead.
  timing_.sleeps.clear();
  timing_.on_sleep = [&] {
    // Releases the lock at the twentieth sleep, so the next attempt gets it.
    if (timing_.sleeps.size() == 20) ::flock(holder, LOCK_UN);
  };
  store().save(record_for(ID_A));
  EXPECT_EQ(timing_.sleeps.size(), 20u);
  ::close(holder);
  // The store released its own file lock after the save.
  EXPECT_TRUE(locks_free());
}

TEST_F(RecoveryStoreTest, OneProcessLockPerFolderWhateverItsSpelling) {
  // Four spellings of one folder must share one process lock, and a subfolder gets another.
  const fs::path relative = fs::relative(folder());
  const auto lock = process_lock_for(folder());
  EXPECT_EQ(process_lock_for(folder().string() + "/"), lock);
  EXPECT_EQ(process_lock_for(relative), lock);
  EXPECT_EQ(process_lock_for(folder() / ".." / "recovery" / "."), lock);
  EXPECT_NE(process_lock_for(folder() / "other"), lock);

  // Another thread inside an operation on the folder: a second store waits for the process lock, then fails.
  std::atomic<bool> held{false};
  std::atomic<bool> done{false};
  // This thread holds the process lock until done is set, as an operation in progress would.
  std::thread holder([&] {
    lock->lock();
    held = true;
    while (!done) std::this_thread::yield();
    lock->unlock();
  });
  while (!held) std::this_thread::yield();
  // A second store, spelled with a trailing slash, sharing the protector, timing and file calls.
  const auto second = std::make_unique<DpapiRecoveryStore>(folder().string() + "/", protector_, [&] {
    RecoveryStoreOptions options;
    options.lock_timing = timing_.timing();
    options.file_ops = ops_;
    return options;
  }());
  EXPECT_THROW(second->load_all(), RecoveryStorageError);
  // It waited once, for the whole timeout.
  EXPECT_EQ(timing_.process_lock_waits, std::vector<double>{LOCK_TIMEOUT_SECONDS});
  // The wait comes before any folder call, so mkdir and open were never reached.
  EXPECT_EQ(ops_->calls("mkdir") + ops_->calls("open"), 0);  // the folder was not touched
  done = true;
  holder.join();
  // With the lock released, the second store works.
  EXPECT_TRUE(second->load_all().empty());
}

TEST_F(RecoveryStoreTest, TemporariesLeftByACrashAreRemovedOnceStale) {
  fs::create_directories(folder());
  const std::string hex(32, 'a');
  // Record, marker and index temporaries with a 32-character hex part, all old, are removed.
  const std::vector<std::string> stale = {"." + ID_A + ".bin." + hex + ".tmp", "." + ID_B + ".terminal." + hex + ".tmp",
                                          "..terminal-index." + hex + ".tmp"};
  // Kept: a hex part one character short, a base name the store does not own, and a blocked-file
  // temporary.
  const std::vector<std::string> kept = {"." + ID_C + ".bin." + std::string(31, 'a') + ".tmp",
                                         ".notes.txt." + hex + ".tmp", "." + ID_C + ".blocked." + hex + ".tmp"};
  for (const auto& name : stale) write_file(folder() / name, "partial");
  for (const auto& name : kept) write_file(folder() / name, "partial");
  const std::string fresh = "." + ID_C + ".bin." + std::string(32, 'b') + ".tmp";
  write_file(folder() / fresh, "partial");

  // Old by the store's clock: an hour after the files were written, bar the fresh one.
  clock_now_ = DateTime::now_utc().plus_microseconds(3'600'000'000LL);
  const auto an_hour_ahead = [&](const std::string& name) {
    // Sets both access and modification times to the store's clock, so fresh is not old by that
    // clock.
    const struct timeval times[2] = {{static_cast<time_t>(clock_now_.unix_us() / 1'000'000), 0},
                                     {static_cast<time_t>(clock_now_.unix_us() / 1'000'000), 0}};
    ::utimes((folder() / name).c_str(), times);
  };
  an_hour_ahead(fresh);
  EXPECT_TRUE(store().load_all().empty());
  auto expected = kept;
  expected.push_back(fresh);
  expected.push_back(".recovery.lock");
  std::sort(expected.begin(), expected.end());
  // Only the three stale temporaries were removed.
  EXPECT_EQ(entries(folder()), expected);
}

TEST_F(RecoveryStoreTest, AnUpperCaseTaskIdNamesTheSameRecord) {
  RecoveryRecord::Fields fields = record_for(ID_A).fields();
  // The same id as ID_A in upper case.
  fields.task_id = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  store().save(RecoveryRecord(fields));
  // It is saved and loaded under the lower-case form.
  EXPECT_EQ(task_ids(store().load_all()), std::vector<std::string>{ID_A});
  // Deleting by the upper-case form removes it too.
  store().delete_record(fields.task_id);
  EXPECT_TRUE(store().load_all().empty());
}

TEST_F(RecoveryStoreTest, EveryRenameIsFollowedByAFolderSync) {
  std::vector<std::string> calls;
  ops_->before = [&](std::string_view call, const fs::path& path) {
    if (call == "rename" || call == "syncdir") calls.push_back(std::string(call) + " " + path.filename().string());
    // After the two saves and the first mark, more than four calls are recorded, so the index
    // fails from the second mark on.
    if (call == "open" && path.filename().string().starts_with("..terminal-index.") && calls.size() > 4) {
      throw posix::FileError(ENOSPC, "no space");  // the later marks fall back to a marker, then a blocked file
    }
    // ID_B's marker cannot be written either, which leaves the blocked file for it.
    if (call == "open" && path.filename().string().starts_with("." + ID_B + ".terminal.")) {
      throw posix::FileError(ENOSPC, "no space");
    }
  };
  store().save(record_for(ID_A));
  store().save(record_for(ID_B));
  store().mark_terminal(ID_C);  // index
  store().mark_terminal(ID_A);  // marker
  store().mark_terminal(ID_B);  // blocked file
  // Each of the five writes is a rename followed at once by a sync of the folder.
  EXPECT_EQ(calls, (std::vector<std::string>{"rename " + ID_A + ".bin", "syncdir recovery", "rename " + ID_B + ".bin",
                                             "syncdir recovery", "rename .terminal-index", "syncdir recovery",
                                             "rename " + ID_A + ".terminal", "syncdir recovery",
                                             "rename " + ID_B + ".blocked", "syncdir recovery"}));
}

TEST(UnavailableRecoveryStoreTest, HoldsNothingAndRefusesEverySave) {
  // Every call but save succeeds and holds nothing; delete and mark accept any id, even an empty
  // one.
  UnavailableRecoveryStore store;
  EXPECT_THROW(store.save(record_for(ID_A)), RecoveryStorageError);
  EXPECT_TRUE(store.load_all().empty());
  EXPECT_TRUE(store.load_all(NOW).empty());
  EXPECT_TRUE(store.expired_records().empty());
  store.delete_record("anything at all");
  store.mark_terminal("");
  store.clear();
  // Its text form names no folder.
  EXPECT_EQ(store.repr(), "UnavailableRecoveryStore(<redacted>)");
}

TEST_F(RecoveryStoreTest, TextFormShowsNoFolder) {
  EXPECT_EQ(store().repr(), "DpapiRecoveryStore(<redacted>)");
  try {
    store().save(record_for(ID_A).with_filename_stem("x"));
    // A damaged index makes the next load refuse.
    write_file(folder() / ".terminal-index", "damaged");
    store().load_all();
    FAIL() << "a damaged index must refuse";
  } catch (const RecoveryStorageError& error) {
    // The message for the user is the default one and carries no detail.
    EXPECT_EQ(error.user_message(), RecoveryStorageError().user_message());
    // The technical message does not contain the folder's path.
    EXPECT_EQ(std::string(error.what()).find(folder().string()), std::string::npos);
  }
}

}  // namespace
}  // namespace kovra::recovery::testing
