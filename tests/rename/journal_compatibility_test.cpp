// The journal's file stays readable both ways. A draft, which keeps its rows
// encoded between saves, writes byte for byte what the whole-document
// encoder writes and refuses what it refuses, and the reader reads it back;
// and journals that the engine wrote before it saved in groups (committed in
// tests/rename/journals, taken while a batch was cut short) are settled and
// undone as they were then.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>
#include <set>

#include "app/domain/value_errors.h"
#include "app/rename/batch_rename_service.h"
#include "app/rename/rename_journal.h"
#include "tests/rename/rename_fixtures.h"

namespace kovra::rename {
namespace {

using testing::entry_exists;
using testing::read_file;
using testing::RenameFolder;
using testing::set_mtime;
using testing::write_file;
namespace fs = std::filesystem;

JournalRow row(const std::string& source, const std::string& target, RowState state, std::string message) {
  return JournalRow{source, target, FileStamp{2049, 131 + source.size(), 5, 1700000000123456789}, state,
                    ResultStatus::error, std::move(message)};
}

std::string refusal(const std::function<std::string()>& encode) {
  try {
    encode();
  } catch (const InvalidValue& error) {
    return error.what();
  }
  return "";
}

TEST(JournalDraftTest, WritesTheBytesOfTheWholeDocumentEncoder) {
  JournalDocument start;
  start.previous = std::vector<JournalRow>{row("/x/a", "/x/b", RowState::undone, "撤销成功"),
                                           row("/x/\"q\"\\\t", "/x/\x01", RowState::done, "")};
  JournalDraft draft(start);
  EXPECT_EQ(draft.encode(), encode_journal(start));

  // A seeded run of the changes a batch makes: rows announced, outcomes
  // settled, the batch before dropped; after each, the bytes of both
  // encoders agree and read back as the document.
  std::mt19937 random(7);
  const std::vector<std::string> messages{"正在改名", "改名成功", "已取消，文件未改名", "", "a\"b\\c\n",
                                          std::string(300, 'm')};
  const std::vector<RowState> states{RowState::pending, RowState::done, RowState::failed, RowState::undo_pending,
                                     RowState::undone};
  for (int step = 0; step < 120; ++step) {
    const unsigned choice = random() % 10;
    if (choice < 5 || draft.entries().empty()) {
      draft.append_entry(row("/home/用户/照片 " + std::to_string(step) + ".jpg", "/home/用户/旅行_" + std::to_string(step) + ".jpg",
                             RowState::pending, "正在改名"));
    } else if (choice < 9) {
      draft.settle_entry(random() % draft.entries().size(), states[random() % states.size()],
                         step % 2 ? ResultStatus::success : ResultStatus::cancelled, messages[random() % messages.size()]);
    } else {
      draft.drop_previous();
    }
    const JournalDocument document = draft.document();
    const std::string bytes = draft.encode();
    ASSERT_EQ(bytes, encode_journal(document)) << "step " << step;
    ASSERT_EQ(decode_journal(bytes), document) << "step " << step;
    ASSERT_EQ(bytes.size(), encoded_document_size(document));
  }
  EXPECT_FALSE(draft.has_previous());
  EXPECT_EQ(JournalDraft(draft.document()).encode(), draft.encode());
}

TEST(JournalDraftTest, RefusesWhatTheEncoderRefuses) {
  const JournalRow good = row("/a/x.txt", "/a/y.txt", RowState::pending, "正在改名");
  const auto changed = [&](auto change) {
    JournalRow bad = row("/a/z.txt", "/a/w.txt", RowState::pending, "正在改名");
    change(bad);
    return bad;
  };
  const std::vector<std::pair<JournalRow, std::string>> cases{
      {changed([](JournalRow& r) { r.source = "a/x.txt"; }), "invalid journal path"},
      {changed([](JournalRow& r) { r.stamp.inode = 0; }), "invalid journal identity"},
      {changed([](JournalRow& r) { r.message = std::string(301, 'm'); }), "invalid journal message"},
      {changed([](JournalRow& r) { r.target = "/a/\xff"; }), "journal text is not UTF-8"},
      {changed([](JournalRow& r) { r.source = "/A/X.TXT", r.target = "/a/Y.txt"; }), "duplicate journal entry"},
  };
  for (const auto& [bad, expected] : cases) {
    JournalDocument document;
    document.entries = {good, bad};
    JournalDraft draft;
    draft.append_entry(good);
    draft.append_entry(bad);
    EXPECT_EQ(refusal([&] { return encode_journal(document); }), expected);
    EXPECT_EQ(refusal([&] { return draft.encode(); }), expected);
    // A refusal lasts: later rows do not make the draft writable again.
    draft.append_entry(row("/a/later.txt", "/a/later2.txt", RowState::pending, ""));
    EXPECT_EQ(refusal([&] { return draft.encode(); }), expected);
  }
  JournalDraft draft;
  draft.append_entry(good);
  draft.settle_entry(0, RowState::done, ResultStatus::success, std::string(301, 'm'));
  EXPECT_EQ(refusal([&] { return draft.encode(); }), "invalid journal message");

  JournalDraft full;
  for (std::size_t i = 0; i < JOURNAL_MAX_ENTRIES; ++i) {
    full.append_entry(row("/s/" + std::to_string(i), "/t", RowState::pending, ""));
  }
  EXPECT_EQ(refusal([&] { return full.encode(); }), "");
  full.append_entry(row("/s/extra", "/t", RowState::pending, ""));
  EXPECT_EQ(refusal([&] { return full.encode(); }), "invalid journal entries");
}

// A refusal holds exactly while a row that breaks a rule is in the draft: a
// seeded run of appends, settlements and drops, good and bad, starting from
// documents that may already hold bad rows; after each step the draft
// refuses with the first broken rule exactly when encoding its document
// afresh does, and otherwise writes the same bytes. A failing seed prints
// its steps.
TEST(JournalDraftTest, RefusesExactlyWhileARefusedRowIsInIt) {
  const std::vector<std::string> good_messages{"正在改名", "改名成功", "", std::string(300, 'm')};
  const std::vector<std::string> bad_messages{std::string(301, 'm'), "\xff\xfe"};
  const auto message_of = [&](std::mt19937& random, bool bad) {
    const auto& pool = bad ? bad_messages : good_messages;
    return pool[random() % pool.size()];
  };
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    std::vector<std::string> steps;
    int rows = 0;
    // A fresh row; `bad` picks one of the rules a row can break.
    const auto next_row = [&](const std::vector<JournalRow>& earlier, bool bad) {
      // Source and target carry the same number: "/d/7" becomes "/e/7".
      const std::string number = std::to_string(++rows);
      JournalRow fresh = row("/d/" + number, "/e/" + number, RowState::pending, "");
      if (!bad) return fresh;
      switch (random() % 4) {
        case 0: fresh.source = "relative/path"; break;
        case 1: fresh.stamp.inode = 0; break;
        case 2: fresh.message = message_of(random, true); break;
        default:
          if (!earlier.empty()) {
            // The same pair in another letter case.
            const JournalRow& twin = earlier[random() % earlier.size()];
            fresh.source = twin.source;
            fresh.target = twin.target;
            std::transform(fresh.target.begin(), fresh.target.end(), fresh.target.begin(), ::toupper);
          } else {
            fresh.target = "";
          }
      }
      return fresh;
    };

    JournalDocument start;
    for (int i = random() % 3; i > 0; --i) start.entries.push_back(next_row(start.entries, random() % 4 == 0));
    if (random() % 2) {
      start.previous.emplace();
      for (int i = random() % 3; i > 0; --i) start.previous->push_back(next_row(*start.previous, random() % 4 == 0));
    }
    JournalDraft draft(start);
    steps.push_back("start with " + std::to_string(start.entries.size()) + " rows" +
                    (start.previous ? " and " + std::to_string(start.previous->size()) + " previous" : ""));
    for (int step = 0; step < 40; ++step) {
      const unsigned choice = random() % 10;
      if (choice < 4 || draft.entries().empty()) {
        const bool bad = random() % 3 == 0;
        draft.append_entry(next_row(draft.entries(), bad));
        steps.push_back(bad ? "append a bad row" : "append a row");
      } else if (choice < 9) {
        const std::size_t index = random() % draft.entries().size();
        const bool bad = random() % 4 == 0;
        draft.settle_entry(index, RowState::done, ResultStatus::success, message_of(random, bad));
        steps.push_back("settle row " + std::to_string(index) + (bad ? " with a bad message" : ""));
      } else {
        draft.drop_previous();
        steps.push_back("drop previous");
      }
      const JournalDocument document = draft.document();
      const std::string expected = refusal([&] { return encode_journal(document); });
      ASSERT_EQ(refusal([&] { return draft.encode(); }), expected)
          << "seed " << seed << ", steps: " << ::testing::PrintToString(steps);
      if (expected.empty()) {
        ASSERT_EQ(draft.encode(), encode_journal(document)) << "seed " << seed;
      }
    }
  }
}

// Where the fixtures' files lived when the journals were written.
constexpr std::string_view FIXTURE_ROOT = "/tmp/kovra-journal-fixture";

class TodaysJournalsTest : public ::testing::Test {
 protected:
  RenameFolder folder;
  fs::path files = folder / "files";
  fs::path journal_path = folder / "state" / "rename-journal.json";
  BatchRenameService service{journal_path};

  // Lays out the files of the fixture's rows, each under the name given in
  // `renamed` when listed there (else under its old name), with the content,
  // size and modification time its row records, and installs the journal
  // with the fixture's folder and file identities replaced by this test's.
  void install(const std::string& fixture, const std::set<std::string>& renamed) {
    std::string text = read_file(fs::path(KOVRA_TEST_SOURCE_DIR) / "tests/rename/journals" / fixture);
    const JournalDocument recorded = decode_journal(text);
    std::vector<JournalRow> rows = recorded.entries;
    if (recorded.previous) rows.insert(rows.end(), recorded.previous->begin(), recorded.previous->end());
    fs::create_directories(files);
    // Each recorded identity goes through a placeholder first: a new inode
    // may equal another row's recorded one, and replacing in place would
    // then rewrite both rows.
    std::vector<std::string> identities;
    for (const JournalRow& row : rows) {
      const std::string old_name = fs::path(row.source).filename();
      const fs::path place = files / (renamed.contains(old_name) ? fs::path(row.target).filename().string() : old_name);
      write_file(place, old_name);
      set_mtime(place, row.stamp.mtime_ns / 1000000000, row.stamp.mtime_ns % 1000000000);
      struct stat status {};
      ASSERT_EQ(::lstat(place.c_str(), &status), 0);
      ASSERT_EQ(status.st_size, row.stamp.size);
      replace_all(text, "{\"device\":" + std::to_string(row.stamp.device) + ",\"inode\":" + std::to_string(row.stamp.inode) + ",",
                  placeholder(identities.size()));
      identities.push_back("{\"device\":" + std::to_string(status.st_dev) + ",\"inode\":" + std::to_string(status.st_ino) + ",");
    }
    for (std::size_t i = 0; i < identities.size(); ++i) replace_all(text, placeholder(i), identities[i]);
    replace_all(text, std::string(FIXTURE_ROOT), folder.path().string());
    fs::create_directories(journal_path.parent_path());
    write_file(journal_path, text);
  }

  static std::string placeholder(std::size_t index) { return "\x01identity " + std::to_string(index) + "\x01"; }

  static void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }

  std::vector<std::string> names() const {
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(files)) listed.push_back(entry.path().filename());
    std::sort(listed.begin(), listed.end());
    return listed;
  }
};

// Cut short before the first move of the second batch: its one row is
// pending with the file still under its old name, and the first batch waits
// in "previous". Settling fails the row and brings the first batch back.
TEST_F(TodaysJournalsTest, APendingRowBeforeItsMoveBringsTheBatchBeforeBack) {
  install("journal-before-first-move.json", {"a.txt", "b.txt", "c.txt"});
  const JournalState state = service.read_journal_state();
  EXPECT_TRUE(state.undo_available);
  ASSERT_EQ(state.mappings.size(), 3U);
  EXPECT_EQ(state.mappings[0], (RenameResult{files / "a.txt", files / "a-1.txt", ResultStatus::success, "文件名已同步"}));

  const RenameBatchResult undo = service.undo();
  ASSERT_EQ(undo.items.size(), 3U);
  for (const auto& item : undo.items) EXPECT_EQ(item.status, ResultStatus::success) << item.message;
  EXPECT_EQ(undo.items[0].target, files / "c.txt");
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(read_file(files / "a.txt"), "a.txt");
  EXPECT_FALSE(service.can_undo());
}

// Cut short after the second file of a batch moved and before its outcome
// was saved: the row is pending with the file under its new name. Settling
// takes it as renamed, and undo restores both files of the batch.
TEST_F(TodaysJournalsTest, APendingRowAfterItsMoveIsSettledAsRenamedAndUndone) {
  install("journal-after-move-before-outcome.json", {"d.txt", "e.txt"});
  const JournalState state = service.read_journal_state();
  ASSERT_EQ(state.mappings.size(), 2U);
  EXPECT_EQ(state.mappings[1], (RenameResult{files / "e.txt", files / "e-1.txt", ResultStatus::success, "文件名已同步"}));

  const RenameBatchResult undo = service.undo();
  ASSERT_EQ(undo.items.size(), 2U);
  for (const auto& item : undo.items) EXPECT_EQ(item.status, ResultStatus::success) << item.message;
  EXPECT_EQ(names(), (std::vector<std::string>{"d.txt", "e.txt"}));
  const JournalDocument settled = service.journal().load();
  ASSERT_EQ(settled.entries.size(), 2U);
  for (const auto& row : settled.entries) EXPECT_EQ(row.state, RowState::undone);
  EXPECT_FALSE(service.can_undo());
}

}  // namespace
}  // namespace kovra::rename
