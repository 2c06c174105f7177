/*
 * Adapts the rename functions to the RenameEngine interface. Discovery and planning forward
 * straight to the free functions discover_files and build_plan. Execution, undo, the undo check
 * and journal reads all go through one BatchRenameService member, which is built from the journal
 * path.
 */
#include "app/services/rename/local_rename_engine.h"

#include "app/rename/batch_rename_service.h"
#include "app/rename/file_discovery.h"
#include "app/rename/rename_plan.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

class LocalRenameEngine final : public RenameEngine {
 public:
  explicit LocalRenameEngine(const fs::path& journal_path) : service_(journal_path) {}

  rename::DiscoveryResult discover(const std::vector<fs::path>& paths, bool recursive,
                                   const transfers::ControlEvent* cancel_event) override {
    // Only the recursive flag and the cancel event are set here; every other discovery option
    // keeps its default.
    return rename::discover_files(paths, {.recursive = recursive, .cancel_event = cancel_event});
  }

  std::vector<rename::RenameEntry> plan(const std::vector<fs::path>& paths, const rename::RenameOptions& options,
                                        const std::vector<fs::path>& blocked_paths) override {
    return rename::build_plan(paths, options, {.blocked_paths = blocked_paths});
  }

  rename::RenameBatchResult execute(const std::vector<rename::RenameEntry>& entries,
                                    const rename::RunControls& controls) override {
    return service_.execute(entries, controls);
  }

  rename::RenameBatchResult undo(const rename::RunControls& controls) override { return service_.undo(controls); }

  bool can_undo() override { return service_.can_undo(); }

  rename::JournalState read_journal_state() override { return service_.read_journal_state(); }

 private:
  rename::BatchRenameService service_;
};

}  // namespace

// Callers reach the engine only through RenameEngine; the concrete class stays inside this file's
// anonymous namespace.
std::unique_ptr<RenameEngine> make_local_rename_engine(const fs::path& journal_path) {
  return std::make_unique<LocalRenameEngine>(journal_path);
}

}  // namespace kovra
