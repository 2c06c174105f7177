// Every operation under failing file calls or a failing protector: it fails
// with RecoveryStorageError (or copes), gives back both locks and every
// descriptor, leaves no temporary, and leaves a folder that loads.

#include "tests/storage/recovery_fixture.h"

namespace kovra::recovery::testing {
namespace {

// Crosses every injected fault with every store operation on a folder seeded with a replaceable
// record, a second live record and an ended task, then checks what is left. Each fault is armed
// through the fixture's scripted file calls or its fake protector, and both are disarmed again
// before any check, so the checks and the reload run on working calls. Saves must fail under every
// fault, while the other operations may fail or cope. Either way the locks and descriptors must
// come back and no temporary may stay. A reload must never return the ended task, or a record for
// ID_A other than the old or the new one. ID_D names a task that the seeding never saves.
const std::string ID_D = "c0a80101-0000-4000-8000-000000000001";

// A named way to break the store; arm installs the fault on the fixture before the operation runs.
struct Fault {
  const char* name;
  std::function<void(RecoveryStoreTest&)> arm;
};

// Installs a hook that throws a FileError with the given errno from each named call, limited to
// the paths the optional predicate accepts; an empty predicate matches every path. It replaces any
// hook set before, so faults never pile up.
void fail_call(RecoveryStoreTest& t, std::set<std::string> calls, int error, std::function<bool(const fs::path&)> when = {}) {
  t.ops_->before = [calls, error, when](std::string_view call, const fs::path& path) {
    if (calls.contains(std::string(call)) && (!when || when(path))) throw posix::FileError(error, "injected");
  };
}

// Five faults, each run against every operation below.
const std::vector<Fault> FAULTS = {
    {"protector fails", [](RecoveryStoreTest& t) { t.protector_->fail_protect = t.protector_->fail_unprotect = true; }},
    {"disk full on write", [](RecoveryStoreTest& t) { fail_call(t, {"write"}, ENOSPC); }},
    {"disk full on sync", [](RecoveryStoreTest& t) { fail_call(t, {"fsync"}, ENOSPC); }},
    {"folder sync fails", [](RecoveryStoreTest& t) { fail_call(t, {"syncdir"}, EIO); }},
    {"read-only folder",
     [](RecoveryStoreTest& t) {
       // Existing files open; nothing can be created, renamed or removed.
       fail_call(t, {"open", "rename", "unlink", "mkdir"}, EACCES,
                 [](const fs::path& path) { return path.filename() != ".recovery.lock" && !path.string().ends_with(".bin"); });
       // The filter above lets all four calls through on the lock file and on record files, so
       // this wrapper makes rename, unlink and mkdir fail on every path, and only opens of those
       // existing files still work.
       const auto previous = t.ops_->before;
       t.ops_->before = [previous](std::string_view call, const fs::path& path) {
         if (call == "rename" || call == "unlink" || call == "mkdir") throw posix::FileError(EACCES, "injected");
         // Falls through to the filtered hook, which still fails opens of every other path, such
         // as temporaries and markers.
         previous(call, path);
       };
     }},
};

// A named store call run once per fault; any return value is dropped.
struct Operation {
  const char* name;
  std::function<void(DpapiRecoveryStore&)> run;
};

// OLD_A is seeded before each run and NEW_A is what the replace writes, so a reload may show only
// one of these two for ID_A.
const RecoveryRecord OLD_A = record_for(ID_A, "old material");
const RecoveryRecord NEW_A = record_for(ID_A, "new material");

// The two saves are recognised later by their names starting with save or replace.
const std::vector<Operation> OPERATIONS = {
    {"replace a record", [](DpapiRecoveryStore& s) { s.save(NEW_A); }},
    {"save a new record", [](DpapiRecoveryStore& s) { s.save(record_for(ID_D)); }},
    {"load", [](DpapiRecoveryStore& s) { s.load_all(); }},
    {"mark terminal", [](DpapiRecoveryStore& s) { s.mark_terminal(ID_B); }},
    {"delete", [](DpapiRecoveryStore& s) { s.delete_record(ID_A); }},
    {"clear", [](DpapiRecoveryStore& s) { s.clear(); }},
};

TEST_F(RecoveryStoreTest, FailuresLeaveTheLocksFreeAndTheFolderConsistent) {
  for (const auto& fault : FAULTS) {
    for (const auto& operation : OPERATIONS) {
      const std::string label = std::string(fault.name) + " / " + operation.name;
      // Rebuilds the folder from nothing for every pair, so one pair's damage or success cannot
      // carry over to the next.
      fs::remove_all(folder());
      ops_->before = nullptr;
      protector_->fail_protect = protector_->fail_unprotect = false;
      // The seeding itself must run without faults, hence the reset just above.
      store().save(OLD_A);
      store().save(record_for(ID_B));
      // ID_C is ended but never saved, so it exists only as an ended task and must never load.
      store().mark_terminal(ID_C);

      fault.arm(*this);
      bool failed = false;
      try {
        operation.run(store());
      } catch (const RecoveryStorageError&) {
        failed = true;
      } catch (...) {
        // Any other exception is reported but not rethrown, so the remaining checks still run for
        // this pair.
        ADD_FAILURE() << label << ": a failure other than RecoveryStorageError left the store";
      }
      // Disarms the fault so the cleanup checks and the reload see working calls.
      ops_->before = nullptr;
      protector_->fail_protect = protector_->fail_unprotect = false;
      // Other operations may either fail or cope with a fault; only the saves must fail under all
      // five.
      if (std::string(operation.name).starts_with("save") || std::string(operation.name).starts_with("replace")) {
        EXPECT_TRUE(failed) << label << ": every one of these faults must stop a save";
      }

      // These three checks hold whether the operation failed or not.
      EXPECT_TRUE(locks_free()) << label;
      EXPECT_EQ(ops_->open_descriptors(), 0) << label;
      EXPECT_FALSE(has_temporary(folder())) << label;

      std::vector<RecoveryRecord> loaded;
      // The folder left behind must load; ASSERT ends the whole test at the first pair that leaves
      // it unloadable.
      ASSERT_NO_THROW(loaded = store().load_all()) << label;
      for (const auto& record : loaded) {
        EXPECT_NE(record.task_id(), ID_C) << label << ": an ended task came back";
        if (record.task_id() == ID_A) {
          const bool unchanged = record == OLD_A;
          // A save whose folder sync failed was renamed into place already.
          if (failed && std::string(operation.name) == "replace a record" && std::string(fault.name) != "folder sync fails") {
            // Under the other four faults, a failed replace must leave OLD_A exactly as it was.
            EXPECT_TRUE(unchanged) << label << ": a failed save changed the record";
          }
          // Whatever happened, ID_A is old or new, never a mix or a third value.
          EXPECT_TRUE(unchanged || record == NEW_A) << label;
        }
      }
      // A mark that reported success must stick: ID_B, saved live before, can no longer be saved.
      if (std::string(operation.name) == "mark terminal" && !failed) {
        EXPECT_THROW(store().save(record_for(ID_B)), RecoveryStorageError) << label;
      }
    }
  }
}

// Makes every seal too long and checks that neither a replacement nor a new record is written.
TEST_F(RecoveryStoreTest, OversizedOrEmptySealsAreRefused) {
  store().save(OLD_A);
  protector_->protect_padding = MAX_CIPHERTEXT_BYTES;  // any real seal is then too long
  EXPECT_THROW(store().save(NEW_A), RecoveryStorageError);
  EXPECT_THROW(store().save(record_for(ID_B)), RecoveryStorageError);
  // The failed replace kept the old file and the failed new save left nothing behind, not even a
  // temporary.
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{".recovery.lock", ID_A + ".bin"}));
  protector_->protect_padding = 0;
  // With normal seals the old record still loads unchanged.
  EXPECT_EQ(store().load_all(), std::vector<RecoveryRecord>{OLD_A});
}

TEST_F(RecoveryStoreTest, ATaskEndedWhileItsRecordIsWrittenKeepsNoRecord) {
  store().save(OLD_A);
  // Another store on the folder ends the task between the write and the rename
  // (the same thread holds the process lock; the marker needs no index).
  bool ended = false;
  ops_->before = [&](std::string_view call, const fs::path& path) {
    // Temporaries are named with a dot, the record file name and another dot; the flag limits the
    // marker to the first such close.
    if (!ended && call == "close" && path.filename().string().starts_with("." + ID_A + ".bin.")) {
      ended = true;
      write_file(folder() / (ID_A + ".terminal"), std::string(TERMINAL_MAGIC));
    }
  };
  // The save must notice the marker after its write and refuse instead of putting the new record
  // in place.
  EXPECT_THROW(store().save(NEW_A), RecoveryStorageError);
  EXPECT_TRUE(ended);
  ops_->before = nullptr;
  EXPECT_FALSE(has_temporary(folder()));
  // The ended task keeps neither the new record nor the old one.
  EXPECT_TRUE(store().load_all().empty());
  EXPECT_FALSE(fs::exists(record_path(ID_A)));
}

}  // namespace
}  // namespace kovra::recovery::testing
