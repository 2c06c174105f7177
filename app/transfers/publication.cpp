#include "app/transfers/publication.h"

#include "app/platform/posix_file.h"
#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/checkpoint_file.h"
#include "app/transfers/file_finalizer.h"
#include "app/transfers/path_forms.h"

namespace kovra::transfers {
namespace {

// Removes a claimed destination that the failed move left empty; a name that
// is gone or holds anything else (possibly the published content) stays.
void release_reservation(const std::filesystem::path& destination) {
  try {
    const auto status = lstat_snapshot(destination);
    if (!status) return;
    require_regular_checkpoint(*status);
    if (status->size == 0) safe_unlink_checkpoint(destination);
  } catch (const posix::FileError&) {
    // Clean-up only: the move's own error is what the caller must see.
  }
}

}  // namespace

std::filesystem::path published_destination(const TransferCommand& command,
                                             const std::filesystem::path& checkpoint_destination) {
  if (command.checkpoint_stem.empty()) return checkpoint_destination;
  const std::string extension = name_extension(checkpoint_destination);
  return with_pinned_checkpoint_directory(command.output_dir, [&](PinnedDirectory&) {
    return allocate_destination(command.output_dir, command.filename_stem, extension, Reservation::destination,
                                NameBudget::folder_dependent);
  });
}

std::filesystem::path publish_partial(const TransferCommand& command,
                                      const std::filesystem::path& checkpoint_destination,
                                      const std::filesystem::path& partial, std::int64_t expected_size,
                                      PublishSync sync, const TransferFileOps& ops) {
  const std::filesystem::path destination = published_destination(command, checkpoint_destination);
  const bool reserved = !command.checkpoint_stem.empty();
  try {
    publish_verified_checkpoint(partial, destination, expected_size, reserved, sync, ops);
  } catch (...) {
    if (reserved) release_reservation(destination);
    throw;
  }
  return destination;
}

}  // namespace kovra::transfers
