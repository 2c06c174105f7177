/*
 * Tests the journal's byte format and the RenameJournal that stores it on disk. The format tests
 * call encode_journal and decode_journal directly: rows are built from one fixed stamp, or from
 * the text template ROW with a single field edited, and each refusal is checked by its exact
 * message. The fixture tests give each case a fresh scratch folder whose "state" subfolder does
 * not exist until a save or an operation creates it. They cover loading, saving, leftover
 * temporaries, folder modes, the size limit, links on the way, and the one-operation-at-a-time
 * lock across threads, instances and processes.
 */
#include "app/rename/rename_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/domain/json.h"
#include "app/domain/value_errors.h"
#include "app/rename/rename_errors.h"
#include "tests/rename/rename_fixtures.h"

namespace kovra::rename {
namespace {

using testing::entry_exists;
using testing::read_file;
using testing::RenameFolder;
using testing::write_file;
namespace fs = std::filesystem;

// Every row gets the same stamp and a success status, so rows differ only in their paths and
// state; the encode test looks for these exact stamp numbers in its output.
JournalRow row(const std::string& source, const std::string& target, RowState state = RowState::done) {
  return JournalRow{source, target, FileStamp{2049, 131, 5, 1700000000123456789}, state, ResultStatus::success,
                    "改名成功"};
}

// One valid row in compact form; with_row edits this text to break a single field while the rest
// stays valid.
const std::string ROW =
    R"({"source":"/a/x.txt","target":"/a/y.txt","stamp":{"device":1,"inode":2,"size":3,"mtime_ns":4},)"
    R"("state":"done","status":"success","message":"改名成功"})";

// Wraps the entries text in a version 1 document; previous defaults to null, the form an empty
// journal encodes to.
std::string document(const std::string& entries, const std::string& previous = "null") {
  return R"({"version":1,"entries":[)" + entries + R"(],"previous":)" + previous + "}";
}

// Returns the InvalidValue message that decoding throws, or an empty string when the bytes are
// accepted; other exceptions, syntax errors among them, pass through.
std::string refusal(const std::string& bytes) {
  try {
    decode_journal(bytes);
  } catch (const InvalidValue& error) {
    return error.what();
  }
  return "";
}

// Replaces the first occurrence of `from` in ROW with `to`; `from` must occur in ROW, since a
// failed find gives npos and replace then throws std::out_of_range.
std::string with_row(const std::string& from, const std::string& to) {
  std::string text = ROW;
  text.replace(text.find(from), from.size(), to);
  return document(text);
}

// Round trip of a row with non-ASCII text, quotes, a backslash, a tab and a control byte, plus a
// previous group.
TEST(JournalFormatTest, WritesTheCompactFormAndReadsItBack) {
  JournalDocument doc;
  doc.entries.push_back(row("/home/用户/视频 1.mp4", "/home/用户/a\"b\\c\t\x01/.mp4"));
  doc.previous = std::vector<JournalRow>{row("/x/a", "/x/b", RowState::undone)};
  const std::string bytes = encode_journal(doc);
  // The 35 bytes run from the opening brace to the quote that opens the first source, so version
  // is written first and no whitespace is added.
  EXPECT_EQ(bytes.substr(0, 35), R"({"version":1,"entries":[{"source":")");
  EXPECT_NE(bytes.find("/home/用户/视频 1.mp4"), std::string::npos);  // non-ASCII and "/" as themselves
  EXPECT_NE(bytes.find(R"(a\"b\\c\t\u0001/.mp4)"), std::string::npos);
  EXPECT_NE(bytes.find(R"("stamp":{"device":2049,"inode":131,"size":5,"mtime_ns":1700000000123456789},"state":"done")"),
            std::string::npos);
  EXPECT_EQ(bytes.back(), '}');
  // encoded_document_size must predict the encoded byte count exactly.
  EXPECT_EQ(bytes.size(), encoded_document_size(doc));
  EXPECT_EQ(decode_journal(bytes), doc);
  EXPECT_EQ(encode_journal(RenameJournal::empty()), R"({"version":1,"entries":[],"previous":null})");
}

// Reading ignores member order; of two members with the same key the last wins, so version 2
// followed by version 1 reads as version 1.
TEST(JournalFormatTest, ReadingAcceptsAnyMemberOrderAndTheLastOfTwins) {
  const std::string reordered =
      R"({"previous":null,"entries":[{"message":"","status":"error","state":"pending",)"
      R"("stamp":{"mtime_ns":0,"size":0,"inode":9,"device":0},"target":"/b","source":"/a"}],"version":1})";
  const JournalDocument doc = decode_journal(reordered);
  ASSERT_EQ(doc.entries.size(), 1U);
  // FileStamp fields run device, inode, size, mtime_ns, so only the inode is 9 here.
  EXPECT_EQ(doc.entries[0].stamp, (FileStamp{0, 9, 0, 0}));
  EXPECT_EQ(decode_journal(R"({"version":2,"version":1,"entries":[],"previous":null})"), JournalDocument{});
}

// Each case gives bytes and either their exact refusal message or "<syntax>" for a
// JsonSyntaxError. Limits probed include a path of 32768 bytes, a message of 301 units, a size of
// 2^63, and nesting 100 arrays deep; a second row matching the first in source and target except
// for letter case is a duplicate.
TEST(JournalFormatTest, RefusesEveryBrokenRule) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "<syntax>"},
      {"\xEF\xBB\xBF" + document(""), "<syntax>"},
      {document("") + " {}", "<syntax>"},
      {"{\"version\":1,\"entries\":[],\"previous\":null,\"x\":\"\xff\"}", "journal is not UTF-8"},
      {R"({"version":1,"entries":[]})", "invalid journal"},
      {R"({"version":1,"entries":[],"previous":null,"extra":0})", "invalid journal"},
      {R"({"version":2,"entries":[],"previous":null})", "invalid journal version"},
      {R"({"version":true,"entries":[],"previous":null})", "invalid journal version"},
      {R"({"version":1.0,"entries":[],"previous":null})", "invalid journal version"},
      {R"({"version":1,"entries":{},"previous":null})", "invalid journal entries"},
      {R"({"version":1,"entries":[],"previous":{}})", "invalid journal entries"},
      {document("[]"), "invalid journal entry"},
      {with_row(R"(,"message":"改名成功")", ""), "invalid journal entry"},
      {with_row(R"("/a/x.txt")", R"("a/x.txt")"), "invalid journal path"},
      {with_row(R"("/a/x.txt")", R"("")"), "invalid journal path"},
      {with_row(R"("/a/x.txt")", R"("/a/\u0000")"), "invalid journal path"},
      {with_row(R"("/a/x.txt")", "\"/" + std::string(32767, 'a') + "\""), "invalid journal path"},
      {with_row(R"("inode":2)", R"("inode":0)"), "invalid journal identity"},
      {with_row(R"("mtime_ns":4)", R"("mtime_ns":-1)"), "invalid journal identity"},
      {with_row(R"("size":3)", R"("size":3.0)"), "invalid journal identity"},
      {with_row(R"("size":3)", R"("size":true)"), "invalid journal identity"},
      {with_row(R"("size":3)", R"("size":9223372036854775808)"), "invalid journal identity"},
      {with_row(R"(,"mtime_ns":4)", ""), "invalid journal identity"},
      {with_row(R"("done")", R"("Done")"), "invalid journal state"},
      {with_row(R"("done")", "1"), "invalid journal state"},
      {with_row(R"("success")", R"("ok")"), "invalid journal status"},
      {with_row(R"("改名成功")", "\"" + std::string(301, 'm') + "\""), "invalid journal message"},
      {document(ROW + "," + R"({"source":"/A/X.txt","target":"/a/Y.TXT","stamp":{"device":1,"inode":2,"size":3,)"
                                R"("mtime_ns":4},"state":"done","status":"success","message":""})"),
       "duplicate journal entry"},
      {std::string(100, '[') + std::string(100, ']'), "<syntax>"},
  };
  // An accepted case fails the test; an exception of any other type escapes the loop and fails it
  // as well.
  for (const auto& [bytes, expected] : cases) {
    try {
      decode_journal(bytes);
      ADD_FAILURE() << "accepted: " << bytes.substr(0, 120);
    } catch (const JsonSyntaxError& error) {
      EXPECT_EQ("<syntax>", expected) << bytes.substr(0, 120) << ": " << error.what();
    } catch (const InvalidValue& error) {
      EXPECT_EQ(error.what(), expected) << bytes.substr(0, 120);
    }
  }
}

// The largest accepted values: a 32767-byte path, a 300-unit message, and an empty message.
TEST(JournalFormatTest, AcceptsTheLimitsThemselves) {
  EXPECT_EQ(refusal(with_row(R"("/a/x.txt")", "\"/" + std::string(32766, 'a') + "\"")), "");
  EXPECT_EQ(refusal(with_row(R"("改名成功")", "\"" + std::string(300, 'm') + "\"")), "");
  EXPECT_EQ(refusal(with_row(R"("改名成功")", R"("")")), "");
  // One source with two targets is no duplicate, nor is one pair in both groups.
  const std::string second = R"({"source":"/a/x.txt","target":"/a/z.txt","stamp":{"device":1,"inode":2,"size":3,)"
                             R"("mtime_ns":4},"state":"done","status":"success","message":""})";
  // The same row in entries and in previous is accepted, so duplicates are only looked for within
  // one group.
  EXPECT_EQ(refusal(document(ROW + "," + second, "[" + ROW + "]")), "");

  // JOURNAL_MAX_ENTRIES rows in both groups round-trip; the rows share the target "/t" but differ
  // in source, so none is a duplicate. One more entry makes encoding itself throw.
  JournalDocument full;
  for (std::size_t i = 0; i < JOURNAL_MAX_ENTRIES; ++i) full.entries.push_back(row("/s/" + std::to_string(i), "/t"));
  full.previous = full.entries;
  EXPECT_EQ(decode_journal(encode_journal(full)), full);
  full.entries.push_back(row("/s/extra", "/t"));
  EXPECT_THROW(encode_journal(full), InvalidValue);
}

// Bytes that are not UTF-8 are refused when writing, not only when reading.
TEST(JournalFormatTest, TextThatIsNotUtf8CannotBeWritten) {
  JournalDocument doc;
  doc.entries.push_back(row("/a/\xff", "/a/b"));
  EXPECT_THROW(encode_journal(doc), InvalidValue);
}

class RenameJournalTest : public ::testing::Test {
 protected:
  RenameFolder folder;
  fs::path at(const std::string& name) const { return folder / name; }
  RenameJournal journal{folder / "state" / "rename-journal.json"};

  // Gives a RenameJournalError's text, "errno N" for a posix FileError, or an empty string when
  // nothing is thrown; other exceptions propagate.
  static std::string error_of(const std::function<void()>& action) {
    try {
      action();
    } catch (const RenameJournalError& error) {
      return error.what();
    } catch (const posix::FileError& error) {
      return "errno " + std::to_string(error.error_number());
    }
    return "";
  }
};

// Loading never creates the state folder; the lock file is the journal path with ".lock" appended.
TEST_F(RenameJournalTest, AMissingFileOrFolderIsTheEmptyJournal) {
  EXPECT_EQ(journal.load(), RenameJournal::empty());
  EXPECT_FALSE(entry_exists(at("state")));
  EXPECT_EQ(journal.lock_path(), at("state/rename-journal.json.lock"));
}

// A save writes exactly the encoded bytes with mode 0600.
TEST_F(RenameJournalTest, SavesPrivatelyAndLoadsBack) {
  JournalDocument doc;
  doc.entries.push_back(row("/x/a", "/x/b"));
  journal.save(doc);
  EXPECT_EQ(journal.load(), doc);
  struct stat status {};
  ASSERT_EQ(::stat(journal.path().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  EXPECT_EQ(read_file(journal.path()), encode_journal(doc));
  // A temporary left by a save killed before its move goes with the next
  // save; another file's temporary and a longer name stay.
  write_file(at("state/.rename-journal.json.0123456789abcdef.tmp"), "half");
  write_file(at("state/.local_history.json.0123456789abcdef.tmp"), "other");
  write_file(at("state/.rename-journal.json.0123456789abcdef0.tmp"), "near miss");
  journal.save(RenameJournal::empty());
  EXPECT_EQ(journal.load(), RenameJournal::empty());
  EXPECT_FALSE(entry_exists(at("state/.rename-journal.json.0123456789abcdef.tmp")));
  EXPECT_TRUE(entry_exists(at("state/.local_history.json.0123456789abcdef.tmp")));
  EXPECT_TRUE(entry_exists(at("state/.rename-journal.json.0123456789abcdef0.tmp")));
  // The journal and the two non-matching files.
  EXPECT_EQ(std::distance(fs::directory_iterator(at("state")), fs::directory_iterator()), 3);
}

TEST_F(RenameJournalTest, TheFoldersTheJournalCreatesAreOwnerOnly) {
  // Under a permissive umask, both ways in (a save and the operation lock)
  // create every missing folder 0700; a folder that exists keeps its mode.
  const mode_t previous_umask = ::umask(022);
  fs::create_directories(at("shared"));
  fs::permissions(at("shared"), fs::perms(0755));
  const RenameJournal saved(at("shared/a/b/rename-journal.json"));
  saved.save(RenameJournal::empty());
  // The scope below takes and drops the operation lock only to make it create c/d.
  const RenameJournal locked(at("c/d/rename-journal.json"));
  { const JournalOperation held = locked.operation(); }
  ::umask(previous_umask);

  const auto mode_of = [&](const std::string& name) {
    struct stat status {};
    EXPECT_EQ(::stat(at(name).c_str(), &status), 0) << name;
    return status.st_mode & 0777;
  };
  // A folder that existed before keeps its 0755.
  EXPECT_EQ(mode_of("shared"), 0755U);
  for (const std::string name : {"shared/a", "shared/a/b", "c", "c/d"}) EXPECT_EQ(mode_of(name), 0700U) << name;
}

TEST_F(RenameJournalTest, UnreadableFilesAreRefusedAndKept) {
  const std::string unreadable = "改名记录损坏或无法读取，已停止操作";
  fs::create_directories(at("state"));
  // An empty file, an object after a byte order mark, and a non-UTF-8 string each give the same
  // unreadable message.
  for (const std::string& bytes : {std::string(), std::string("\xEF\xBB\xBF{}"), std::string("{\"a\":\"\xff\"}")}) {
    write_file(journal.path(), bytes);
    EXPECT_EQ(error_of([&] { journal.load(); }), unreadable);
  }
  // Exactly the size limit is read; one byte more is refused.
  std::string padded = encode_journal(RenameJournal::empty());
  // Trailing spaces pad the file to exactly JOURNAL_MAX_BYTES; the decoder accepts them as
  // whitespace.
  padded.append(JOURNAL_MAX_BYTES - padded.size(), ' ');
  write_file(journal.path(), padded);
  EXPECT_EQ(journal.load(), RenameJournal::empty());
  write_file(journal.path(), padded + " ");
  try {
    journal.load();
    FAIL() << "oversize journal read";
  } catch (const RenameJournalError& error) {
    EXPECT_EQ(error.what(), unreadable);
    try {
      // The user-facing error carries the InvalidValue that caused it as a nested exception.
      std::rethrow_if_nested(error);
      FAIL() << "no cause";
    } catch (const InvalidValue& cause) {
      EXPECT_STREQ(cause.what(), "oversize journal");
    }
  }
}

TEST_F(RenameJournalTest, ADocumentOverTheLimitIsNotWritten) {
  journal.save(RenameJournal::empty());
  JournalDocument huge;
  const std::string long_path = "/" + std::string(30000, 'p');
  // Each path stays under the 32767-byte path limit, so the size of the whole document is what
  // gets it refused; the empty journal saved first is left as it was.
  for (int i = 0; i < 300; ++i) huge.entries.push_back(row(long_path + std::to_string(i), "/t"));
  EXPECT_EQ(error_of([&] { journal.save(huge); }), "改名记录无法保存，已停止后续操作");
  EXPECT_EQ(journal.load(), RenameJournal::empty());
}

// A directory link in the journal's path makes load, save and operation each fail with their own
// message, and nothing is written through the link.
TEST_F(RenameJournalTest, LinksOnTheWayMakeTheJournalUnusable) {
  fs::create_directories(at("real"));
  fs::create_directory_symlink(at("real"), at("linked"));
  const RenameJournal linked(at("linked/rename-journal.json"));
  EXPECT_EQ(error_of([&] { linked.load(); }), "改名记录损坏或无法读取，已停止操作");
  EXPECT_EQ(error_of([&] { linked.save(RenameJournal::empty()); }), "改名记录无法保存，已停止后续操作");
  EXPECT_EQ(error_of([&] { (void)linked.operation(); }), "改名记录所在位置不安全，已停止操作");
  EXPECT_FALSE(entry_exists(at("real/rename-journal.json")));

  write_file(at("plain"), "x");
  // check_regular_path refuses /dev/null as not a regular file.
  EXPECT_EQ(error_of([] { check_regular_path("/dev/null"); }), "改名记录不可用，已停止操作");
  // Below a file the status call itself fails, and its error passes through.
  EXPECT_EQ(error_of([&] { check_regular_path(at("plain/inner"), true); }), "errno " + std::to_string(ENOTDIR));
  // A missing path fails with ENOENT by default; with the second argument true it passes.
  EXPECT_EQ(error_of([&] { check_regular_path(at("gone")); }), "errno 2");
  EXPECT_EQ(error_of([&] { check_regular_path(at("gone"), true); }), "");

  // A folder at the lock file's path fails at the open.
  fs::create_directories(at("state/rename-journal.json.lock"));
  // The lock is opened as a file, so a folder in its place fails with EISDIR until it is removed.
  EXPECT_EQ(error_of([&] { (void)journal.operation(); }), "errno " + std::to_string(EISDIR));
  fs::remove(at("state/rename-journal.json.lock"));
  EXPECT_EQ(error_of([&] { (void)journal.operation(); }), "");
}

TEST_F(RenameJournalTest, OneOperationAtATime) {
  const std::string busy = "已有改名或撤销操作正在进行";
  {
    const JournalOperation held = journal.operation();
    // The same thread, another thread, and another instance whose path
    // differs only in letter case are all refused at once.
    EXPECT_EQ(error_of([&] { (void)journal.operation(); }), busy);
    std::string from_thread;
    std::thread([&] { from_thread = error_of([&] { (void)journal.operation(); }); }).join();
    EXPECT_EQ(from_thread, busy);
    // On Linux "STATE" names a different folder, yet this instance is still refused while the lock
    // is held.
    const RenameJournal other_case(folder.path() / "STATE" / "Rename-Journal.json");
    EXPECT_EQ(error_of([&] { (void)other_case.operation(); }), busy);

    // Another process fails at the file lock.
    const pid_t child = ::fork();
    if (child == 0) {
      int code = 3;
      try {
        (void)RenameJournal(journal.path()).operation();
        code = 0;
      } catch (const RenameJournalBusy&) {
        code = 1;
      } catch (...) {
        code = 2;
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
  // Given back at the end of the scope, also after an error inside it.
  try {
    // The held operation is released during unwinding, so the next operation succeeds.
    const JournalOperation held = journal.operation();
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(error_of([&] { (void)journal.operation(); }), "");
  // Releasing leaves the lock file on disk.
  EXPECT_TRUE(entry_exists(journal.lock_path()));
}

}  // namespace
}  // namespace kovra::rename
