#pragma once
// The batch rename engine as its controller uses it: discovery, the preview
// plan, rename and undo runs, and the journal's report. Every call but the
// construction runs on the controller's single worker thread, one at a time.

#include <filesystem>
#include <vector>

#include "app/rename/rename_records.h"
#include "app/rename/rename_undo.h"
#include "app/rename/run_controls.h"
#include "app/transfers/control_event.h"

namespace kovra {

class RenameEngine {
 public:
  virtual ~RenameEngine() = default;

  virtual rename::DiscoveryResult discover(const std::vector<std::filesystem::path>& paths, bool recursive,
                                           const transfers::ControlEvent* cancel_event) = 0;
  virtual std::vector<rename::RenameEntry> plan(const std::vector<std::filesystem::path>& paths,
                                                const rename::RenameOptions& options,
                                                const std::vector<std::filesystem::path>& blocked_paths) = 0;
  virtual rename::RenameBatchResult execute(const std::vector<rename::RenameEntry>& entries,
                                            const rename::RunControls& controls) = 0;
  virtual rename::RenameBatchResult undo(const rename::RunControls& controls) = 0;
  virtual bool can_undo() = 0;
  // Throws (RenameJournalError and others) when the journal cannot be read.
  virtual rename::JournalState read_journal_state() = 0;

 protected:
  RenameEngine() = default;
  RenameEngine(const RenameEngine&) = default;
  RenameEngine& operator=(const RenameEngine&) = default;
};

}  // namespace kovra
