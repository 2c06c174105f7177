// Ended tasks: the terminal index, its legacy markers, and marking a task.

#include "app/storage/recovery_terminal_index.h"

#include "app/storage/recovery_record_codec.h"

#include "tests/storage/recovery_fixture.h"

namespace kovra::recovery::testing {
namespace {

// Tests the terminal index format on its own and how the folder store ends tasks; MAGIC holds the
// index magic as a string for building contents. parse_terminal_index and encode_terminal_index
// are called directly for every accepted and refused shape and for the size cap. The store tests
// then follow the fallbacks when writes fail: the index first, then a per-task marker, then a
// blocked file that takes the record file's place. Each fallback is folded back into the index at
// the next lock entry that can write it. Other tests check that damaged index or marker entries
// refuse every operation and that clear forgets every ended task.
const std::string MAGIC(TERMINAL_INDEX_MAGIC);

// Builds the body the index is expected to hold: the ids sorted, each followed by a line feed.
std::string sorted_lines(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  std::string text;
  for (const auto& id : ids) text += id + "\n";
  return text;
}

// The ids of an index, or "refused".
std::string parsed(const std::string& content) {
  try {
    std::string out;
    // Joins the ids with commas, so an index of magic alone gives an empty string.
    for (const auto& id : parse_terminal_index(to_bytes(content))) out += (out.empty() ? "" : ",") + id;
    return out;
  } catch (const RecoveryStorageError&) {
    return "refused";
  }
}

TEST(TerminalIndexFormatTest, OneBadByteRefusesTheWholeIndex) {
  const std::string a = ID_A;  // 0f8f…
  const std::string c = ID_C;  // 16fd…, after a
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  };
  // Accepted: the magic, then sorted, unique, lower-case hyphenated ids, each ending in LF, CR LF
  // or a lone CR.
  const std::vector<Case> cases = {
      {"magic alone", MAGIC, ""},
      {"two ids", MAGIC + a + "\n" + c + "\n", a + "," + c},
      {"CR LF and lone CR", MAGIC + a + "\r\n" + c + "\r\n", a + "," + c},
      {"lone CR then LF end", MAGIC + a + "\r" + c + "\n", a + "," + c},
      {"one empty line", MAGIC + "\n", "refused"},
      {"last id without LF", MAGIC + a + "\n" + c, "refused"},
      {"out of order", MAGIC + c + "\n" + a + "\n", "refused"},
      {"repeated", MAGIC + a + "\n" + a + "\n", "refused"},
      {"upper case", MAGIC + "0F8FAD5B-D9CB-469F-A165-70867728950E\n", "refused"},
      {"braces", MAGIC + "{" + a + "}\n", "refused"},
      {"no hyphens", MAGIC + "0f8fad5bd9cb469fa16570867728950e\n", "refused"},
      {"byte above 0x7F", MAGIC + a + "\xc3\xa9\n", "refused"},
      {"wrong magic", "KOVRA-RECOVERY-TERMINAL-INDEX-V2" + std::string("\0\n", 2), "refused"},
      {"magic without NUL", "KOVRA-RECOVERY-TERMINAL-INDEX-V1\n", "refused"},
      {"empty file", "", "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.content), c.expected) << c.name;
}

TEST(TerminalIndexFormatTest, HoldsAtMostTheLimit) {
  TerminalIds full;
  for (std::size_t i = 0; i < MAX_TERMINAL_IDS; ++i) full.insert(numbered_id(i));
  const Bytes content = encode_terminal_index(full);
  // A full index is exactly the byte cap.
  EXPECT_EQ(content.size(), MAX_TERMINAL_INDEX_BYTES);
  EXPECT_EQ(parse_terminal_index(content).size(), MAX_TERMINAL_IDS);

  TerminalIds too_many = full;
  too_many.insert(numbered_id(MAX_TERMINAL_IDS));
  // Encoding one id over the cap is refused.
  EXPECT_THROW(encode_terminal_index(too_many), RecoveryStorageError);
  Bytes one_more = content;
  const std::string line = numbered_id(MAX_TERMINAL_IDS) + "\n";
  one_more.insert(one_more.end(), line.begin(), line.end());
  // Parsing one line past the cap is refused too.
  EXPECT_THROW(parse_terminal_index(one_more), RecoveryStorageError);
}

TEST_F(RecoveryStoreTest, MarkingEndsATaskForGood) {
  store().save(record_for(ID_A));
  store().mark_terminal("7C9E6679-7425-40DE-944B-E07FC1F90AE7");  // ID_B, never saved, upper case
  store().mark_terminal(ID_A);
  // Both ids are stored lower-case and sorted, and ID_A's record file is removed.
  EXPECT_EQ(read_file(folder() / ".terminal-index"), MAGIC + sorted_lines({ID_A, ID_B}));
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{".recovery.lock", ".terminal-index"}));

  // Ended tasks cannot be saved again, whether they had a record or not.
  EXPECT_THROW(store().save(record_for(ID_A)), RecoveryStorageError);
  EXPECT_THROW(store().save(record_for(ID_B)), RecoveryStorageError);
  EXPECT_FALSE(fs::exists(record_path(ID_A)));

  // Marking again writes nothing and succeeds.
  const std::string index_before = read_file(folder() / ".terminal-index");
  // Marking again renames nothing and leaves the index byte for byte.
  const int renames = ops_->calls("rename");
  store().mark_terminal(ID_A);
  EXPECT_EQ(ops_->calls("rename"), renames);
  EXPECT_EQ(read_file(folder() / ".terminal-index"), index_before);

  // A record file written by hand behind the store's back is dropped, not loaded.
  write_sealed(ID_A + ".bin", encode_recovery_payload(record_for(ID_A)).view());
  // The load drops the file because its task is in the index.
  EXPECT_TRUE(store().load_all().empty());
  EXPECT_FALSE(fs::exists(record_path(ID_A)));

  // Braces, missing hyphens and a trailing space are refused, and the index stays unchanged.
  for (const std::string& bad : {"{" + ID_C + "}", std::string("16fd27068baf433b82eb8c7fada847da"), ID_C + " "}) {
    EXPECT_THROW(store().mark_terminal(bad), RecoveryStorageError) << bad;
  }
  EXPECT_EQ(read_file(folder() / ".terminal-index"), index_before);
}

TEST_F(RecoveryStoreTest, DeleteLeavesATaskOpen) {
  store().save(record_for(ID_A));
  store().delete_record(ID_A);
  store().delete_record(ID_A);  // a missing file is no failure
  EXPECT_TRUE(store().load_all().empty());
  // After a delete the task is still open and can be saved again.
  store().save(record_for(ID_A));
  EXPECT_EQ(task_ids(store().load_all()), std::vector<std::string>{ID_A});

  fs::remove(record_path(ID_A));
  // A link in the record file's place is refused and left as it is.
  fs::create_symlink(folder() / "elsewhere", record_path(ID_A));
  EXPECT_THROW(store().delete_record(ID_A), RecoveryStorageError);
  EXPECT_TRUE(fs::is_symlink(record_path(ID_A)));
  // An id that is not a task id is refused.
  EXPECT_THROW(store().delete_record("not-a-task"), RecoveryStorageError);
}

TEST_F(RecoveryStoreTest, TheFullIndexRefusesNewTasksOnly) {
  TerminalIds full;
  for (std::size_t i = 0; i < MAX_TERMINAL_IDS; ++i) full.insert(numbered_id(i));
  fs::create_directories(folder());
  const Bytes content = encode_terminal_index(full);
  write_file(folder() / ".terminal-index", to_string(content));
  // ID_A is not in the full index, so it can still be saved.
  store().save(record_for(ID_A));

  // Ending ID_A would need one more index line, so the mark fails and its record stays.
  EXPECT_THROW(store().mark_terminal(ID_A), RecoveryStorageError);
  EXPECT_TRUE(fs::exists(record_path(ID_A)));
  // An id already in the index needs no new line, so the mark succeeds without writing.
  store().mark_terminal(numbered_id(7));  // already ended
  EXPECT_EQ(read_file(folder() / ".terminal-index"), to_string(content));
}

// Makes every write of the index (or of a marker) fail like a full disk.
void fail_writes_of(ScriptedFileOps& ops, std::vector<std::string> targets) {
  ops.before = [targets](std::string_view call, const fs::path& path) {
    // Only opens are failed, which catches temporaries because they are named with a dot, the
    // target and another dot.
    if (call != "open") return;
    const std::string name = path.filename().string();
    for (const auto& target : targets) {
      if (name.starts_with("." + target + ".")) throw posix::FileError(ENOSPC, "no space");
    }
  };
}

TEST_F(RecoveryStoreTest, AMarkerStandsInForAnIndexThatCannotBeWritten) {
  store().save(record_for(ID_A));
  fail_writes_of(*ops_, {".terminal-index"});
  // The index cannot be written, so the mark falls back to a marker file and still succeeds.
  store().mark_terminal(ID_A);
  EXPECT_EQ(read_file(folder() / (ID_A + ".terminal")), std::string(TERMINAL_MAGIC));
  EXPECT_FALSE(fs::exists(record_path(ID_A)));
  EXPECT_FALSE(fs::exists(folder() / ".terminal-index"));
  EXPECT_THROW(store().save(record_for(ID_A)), RecoveryStorageError);
  EXPECT_FALSE(has_temporary(folder()));

  // The next lock that can write the index folds the marker in.
  ops_->before = nullptr;
  // The next load, with writes allowed, merges the marker into the index and removes it.
  EXPECT_TRUE(store().load_all().empty());
  EXPECT_EQ(read_file(folder() / ".terminal-index"), MAGIC + ID_A + "\n");
  EXPECT_FALSE(fs::exists(folder() / (ID_A + ".terminal")));
}

TEST_F(RecoveryStoreTest, TheRecordFileItselfIsTheLastResort) {
  store().save(record_for(ID_A));
  // With the index and both markers failing, only the record file is left to mark ID_A.
  fail_writes_of(*ops_, {".terminal-index", ID_A + ".terminal", ID_B + ".terminal"});
  store().mark_terminal(ID_A);
  // A blocked file takes the record file's place.
  EXPECT_TRUE(fs::exists(folder() / (ID_A + ".blocked")));
  EXPECT_FALSE(fs::exists(record_path(ID_A)));
  EXPECT_TRUE(store().load_all().empty());
  EXPECT_THROW(store().save(record_for(ID_A)), RecoveryStorageError);

  // Without a record file there is nothing left to mark the task with.
  EXPECT_THROW(store().mark_terminal(ID_B), RecoveryStorageError);
  ops_->before = nullptr;
  // ID_B was never ended, so it saves normally.
  store().save(record_for(ID_B));

  // Folded into the index at the next lock that can write it.
  EXPECT_EQ(task_ids(store().load_all()), std::vector<std::string>{ID_B});
  EXPECT_EQ(read_file(folder() / ".terminal-index"), MAGIC + ID_A + "\n");
  EXPECT_FALSE(fs::exists(folder() / (ID_A + ".blocked")));
}

TEST_F(RecoveryStoreTest, MarkersAreFoldedIntoTheIndexAtLockEntry) {
  fs::create_directories(folder());
  write_file(folder() / ".terminal-index", MAGIC + ID_A + "\n");
  write_file(folder() / (ID_A + ".terminal"), std::string(TERMINAL_MAGIC));  // already in the index
  // An upper-case marker name counts for ID_B.
  write_file(folder() / "7C9E6679-7425-40DE-944B-E07FC1F90AE7.terminal", std::string(TERMINAL_MAGIC));
  // A blocked file's content does not matter; its name alone ends ID_C.
  write_file(folder() / (ID_C + ".blocked"), "whatever it holds");
  store().load_all();
  // All three fold into one sorted index, and the markers and the blocked file are removed.
  EXPECT_EQ(read_file(folder() / ".terminal-index"), MAGIC + sorted_lines({ID_A, ID_B, ID_C}));
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{".recovery.lock", ".terminal-index"}));
}

TEST_F(RecoveryStoreTest, MarkersStayAndCountWhileTheIndexCannotBeWritten) {
  fs::create_directories(folder());
  write_file(folder() / (ID_A + ".terminal"), std::string(TERMINAL_MAGIC));
  // With the index unwritable the marker cannot be folded, so it stays and still ends ID_A.
  fail_writes_of(*ops_, {".terminal-index"});
  EXPECT_THROW(store().save(record_for(ID_A)), RecoveryStorageError);
  // Tasks without a marker still save.
  store().save(record_for(ID_B));
  EXPECT_TRUE(fs::exists(folder() / (ID_A + ".terminal")));
  EXPECT_FALSE(has_temporary(folder()));
}

TEST_F(RecoveryStoreTest, DamagedIndexOrMarkersRefuseEveryOperation) {
  struct Case {
    const char* name;
    std::string entry;
    std::function<void(const fs::path&)> make;
  };
  // Makes a case builder that writes the given text at the entry's path.
  const auto content = [](std::string text) { return [text](const fs::path& p) { write_file(p, text); }; };
  const std::vector<Case> cases = {
      {"index with a bad line", ".terminal-index", content(MAGIC + "not-an-id\n")},
      {"index that is a folder", ".terminal-index", [](const fs::path& p) { fs::create_directory(p); }},
      {"index that is a link", ".terminal-index",
       [&](const fs::path& p) {
         write_file(p.string() + "-target", MAGIC);
         fs::create_symlink(p.string() + "-target", p);
       }},
      {"marker with a line feed", ID_A + ".terminal", content(std::string(TERMINAL_MAGIC) + "\n")},
      {"marker of a word", "word.terminal", content(std::string(TERMINAL_MAGIC))},
      {"bare suffix", ".terminal", content(std::string(TERMINAL_MAGIC))},
      {"blocked folder", ID_A + ".blocked", [](const fs::path& p) { fs::create_directory(p); }},
      {"blocked link", ID_A + ".blocked",
       [](const fs::path& p) { fs::create_symlink(p.parent_path() / ".recovery.lock", p); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.make(folder() / c.entry);
    // Each operation refuses, and none repairs the damage.
    EXPECT_THROW(store().load_all(), RecoveryStorageError) << c.name;
    EXPECT_THROW(store().save(record_for(ID_B)), RecoveryStorageError) << c.name;
    EXPECT_THROW(store().mark_terminal(ID_B), RecoveryStorageError) << c.name;
    // symlink_status checks the entry itself, so a link is found without following it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder() / c.entry))) << c.name;  // nothing repaired
    EXPECT_TRUE(locks_free()) << c.name;
  }
}

TEST_F(RecoveryStoreTest, ClearForgetsEveryEndedTask) {
  store().save(record_for(ID_A));
  store().save(record_for(ID_B));
  store().mark_terminal(ID_B);
  // Adds a loose marker for ID_C and an unrelated file.
  fs::create_directories(folder());
  write_file(folder() / (ID_C + ".terminal"), std::string(TERMINAL_MAGIC));
  write_file(folder() / "foreign.txt", "left alone");
  // Clear removes records, the index and markers, and keeps the lock file and the foreign file.
  store().clear();
  EXPECT_EQ(entries(folder()), (std::vector<std::string>{".recovery.lock", "foreign.txt"}));
  // ID_B, ended before the clear, can be saved again.
  store().save(record_for(ID_B));
  EXPECT_EQ(task_ids(store().load_all()), std::vector<std::string>{ID_B});

  // A folder in a record file's place makes clear refuse.
  fs::create_directory(record_path(ID_C));
  EXPECT_THROW(store().clear(), RecoveryStorageError);
}

}  // namespace
}  // namespace kovra::recovery::testing
