// A packaged build's batch rename controller runs on the real engine and its
// own debounce timer (the test seams exist only in development builds): the
// journal check at start and an import of real files.

#include <gtest/gtest.h>

#include "app/services/rename/batch_rename_controller.h"
#include "tests/rename/rename_fixtures.h"
#include "tests/services/rename/fake_rename_view.h"
#include "tests/support/event_waits.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using rename::testing::RenameFolder;
using rename::testing::write_file;
using testing::FakeView;
using testing::process_until;

TEST(PackagedBatchRenameController, ChecksTheJournalAndImportsRealFiles) {
  RenameFolder folder;
  fs::create_directories(folder / "files");
  write_file(folder / "files" / "b.txt", "b");
  write_file(folder / "files" / "a.txt", "a");
  FakeView view;
  BatchRenameController controller(
      view, folder / "state" / "rename-journal.json", [] { return std::vector<fs::path>{}; },
      [](const std::vector<fs::path>&) { return std::vector<fs::path>{}; },
      [](const std::vector<rename::RenameResult>&) { return true; });
  controller.import_paths({folder / "files"});
  ASSERT_TRUE(process_until([&] { return view.rows.size() == 2 && !controller.state().discovering; }));
  EXPECT_TRUE(controller.state().journal_ready);
  EXPECT_EQ(view.all_paths(), (std::vector<fs::path>{folder / "files" / "a.txt", folder / "files" / "b.txt"}));
  EXPECT_FALSE(view.undo_available);
  EXPECT_TRUE(controller.close());
}

}  // namespace
}  // namespace kovra
