// A packaged build carries none of the rename engine's test hooks: neither
// the journal nor the service can be built with them, and the engine renames
// and undoes as it does in development.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/rename/batch_rename_service.h"
#include "tests/rename/rename_fixtures.h"

namespace kovra::rename {
namespace {

using testing::entry_exists;
using testing::ready;
using testing::RenameFolder;
using testing::write_file;

template <typename Service>
concept TakesSeams = requires(std::filesystem::path path) { Service(path, {}); };

static_assert(!TakesSeams<BatchRenameService>);
static_assert(!TakesSeams<RenameJournal>);

TEST(PackagedRenameEngine, RenamesAndUndoes) {
  RenameFolder folder;
  write_file(folder / "a.txt", "x");
  const BatchRenameService service(folder / "state" / "rename-journal.json");
  const RenameBatchResult batch = service.execute({ready(folder / "a.txt", folder / "b.txt")});
  ASSERT_EQ(batch.items.size(), 1U);
  EXPECT_EQ(batch.items[0].status, ResultStatus::success);
  EXPECT_TRUE(service.can_undo());
  EXPECT_EQ(service.undo().items.at(0).status, ResultStatus::success);
  EXPECT_TRUE(entry_exists(folder / "a.txt"));
}

}  // namespace
}  // namespace kovra::rename
