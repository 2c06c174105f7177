#pragma once
// How the rename and undo runs spend their journal saves. Files go in
// groups: the rows of a whole group are announced in one save, the group's
// files move one by one, and their outcomes are recorded in one more save.
// A group holds at least as many rows as the batch's part of the journal
// already does, so the document at most doubles from one group to the next
// and all the saves of a batch write a small multiple of its final size.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "app/rename/no_replace_move.h"
#include "app/rename/rename_records.h"
#include "app/rename/rename_result.h"

namespace kovra::rename {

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

}  // namespace kovra::rename
