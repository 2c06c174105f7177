#pragma once
// How the rename and undo runs spend their journal saves. Files go in
// groups: the rows of a whole group are announced in one save, the group's
// files move one by one, and their outcomes are recorded in one more save.
// A group holds at least as many rows as the batch's part of the journal
// already does, so the document at most doubles from one group to the next
// and all the saves of a batch write a small multiple of its final size.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/posix_file.h"
#include "app/rename/no_replace_move.h"
#include "app/rename/rename_journal.h"
#include "app/rename/rename_records.h"
#include "app/rename/rename_result.h"
#include "app/rename/run_outcomes.h"

namespace kovra::rename {

// The results of the files a failed save leaves untouched: before a group's
// files move, and after they moved.
inline constexpr const char* SAVE_FAILED = "改名记录无法保存，已停止后续操作";
inline constexpr const char* SAVE_FAILED_AFTER_MOVE = "改名记录无法保存，已停止后续操作；可在重启后核对恢复";

// The fewest rows a group announces, so that a small batch takes one group
// and a large one does not start with a run of tiny saves.
inline constexpr std::size_t MIN_GROUP_ROWS = 16;

// The rows the next group may announce, given the rows of this run that
// the journal holds already.
inline std::size_t group_rows(std::size_t rows_so_far) { return std::max(MIN_GROUP_ROWS, rows_so_far); }

// Hands the results of a run to the progress callback in their order, each
// once it is final, so that `done` runs from 1 to the number of results.
class OrderedProgress {
 public:
  OrderedProgress(const Progress& progress, const std::vector<RenameResult>& results)
      : progress_(progress), results_(results) {}

  // Reports every result before index `end` not reported yet.
  void report_before(std::size_t end) {
    for (; reported_ < end && reported_ < results_.size(); ++reported_) {
      notify(progress_, reported_ + 1, results_.size(), results_[reported_]);
    }
  }

 private:
  const Progress& progress_;
  const std::vector<RenameResult>& results_;
  std::size_t reported_ = 0;
};

// Runs the items of a rename or undo, one per result, group by group.
// `admit(item)` gives the item its result and returns the index of the row
// it announced in `draft`'s "entries", or nothing when that result is final
// already; once the group is full, one save announces its rows, `act(item,
// row)` moves each admitted file and settles its result and row, and one more
// save records the outcomes. A failed save sets `halt` and gives it to the
// results of the group's files that no longer move; `admit` reads `halt` to
// touch nothing after it.
template <typename Admit, typename Act>
void run_in_groups(const RenameJournal& journal, const JournalDraft& draft, std::vector<RenameResult>& results,
                   const Progress& progress, std::string& halt, Admit admit, Act act) {
  struct Member {
    std::size_t item;
    std::size_t row;
  };
  OrderedProgress reported(progress, results);
  for (std::size_t next = 0; next < results.size();) {
    const std::size_t wanted = group_rows(draft.entries().size());
    std::vector<Member> members;
    for (; next < results.size() && members.size() < wanted; ++next) {
      if (const std::optional<std::size_t> row = admit(next)) members.push_back({next, *row});
    }
    if (members.empty()) continue;
    try {
      journal.save(draft);
    } catch (const posix::FileError&) {
      // No file of the group moves; from its first row on, the run stops.
      halt = SAVE_FAILED;
      for (std::size_t i = members.front().item; i < next; ++i) record(results[i], ResultStatus::error, halt);
      continue;
    }
    for (const Member& member : members) {
      act(member.item, member.row);
      reported.report_before(member.item + 1);
    }
    try {
      journal.save(draft);
    } catch (const posix::FileError&) {
      // These files did or did not move as reported; no further file is touched.
      halt = SAVE_FAILED_AFTER_MOVE;
      for (std::size_t i = members.back().item + 1; i < next; ++i) record(results[i], ResultStatus::error, halt);
    }
  }
  reported.report_before(results.size());
}

}  // namespace kovra::rename
