#include "app/transfers/publication.h"

#include <cerrno>

#include "app/platform/posix_file.h"
#include "app/transfers/checkpoint_directory.h"
#include "app/transfers/checkpoint_file.h"
#include "app/transfers/file_finalizer.h"
#include "app/transfers/path_forms.h"

namespace kovra::transfers {
namespace {

// The file system refuses a rename that must not replace: Linux reports
// EINVAL for a flag the file system lacks (NFS, FUSE without rename2) and
// ENOSYS without the call, macOS ENOTSUP.
bool exclusive_move_unsupported(int error_number) {
  return error_number == EINVAL || error_number == ENOSYS || error_number == ENOTSUP
#if EOPNOTSUPP != ENOTSUP
         || error_number == EOPNOTSUPP
#endif
      ;
}

// Removes a claimed name that the failed move left empty; a name that is
// gone or holds anything else (possibly the published content) stays.
void release_claim(const std::filesystem::path& destination) {
  try {
    const auto status = lstat_snapshot(destination);
    if (!status) return;
    require_regular_checkpoint(*status);
    if (status->size == 0) safe_unlink_checkpoint(destination);
  } catch (const posix::FileError&) {
    // Clean-up only: the move's own error is what the caller must see.
  }
}

// Where no move can refuse to replace: `candidate` is claimed by creating it
// empty, and the move replaces that claim.
bool publish_over_claim(const std::filesystem::path& partial, const std::filesystem::path& candidate,
                        std::int64_t expected_size, PublishSync sync, const TransferFileOps& ops) {
  if (!create_name_exclusively(candidate)) return false;
  try {
    publish_verified_checkpoint(partial, candidate, expected_size, true, sync, ops);
  } catch (...) {
    release_claim(candidate);
    throw;
  }
  return true;
}

// Moves the partial to the free name `candidate` by a rename that never
// replaces; false when the name was taken after the check.
bool publish_to_free_name(const std::filesystem::path& partial, const std::filesystem::path& candidate,
                          std::int64_t expected_size, PublishSync sync, const TransferFileOps& ops) {
  try {
    publish_verified_checkpoint(partial, candidate, expected_size, false, sync, ops);
    return true;
  } catch (const posix::FileError& error) {
    if (error.error_number() == EEXIST) return false;
    if (!exclusive_move_unsupported(error.error_number())) throw;
  }
  return publish_over_claim(partial, candidate, expected_size, sync, ops);
}

}  // namespace

std::filesystem::path publish_partial(const TransferCommand& command,
                                      const std::filesystem::path& checkpoint_destination,
                                      const std::filesystem::path& partial, std::int64_t expected_size,
                                      PublishSync sync, const TransferFileOps& ops) {
  if (command.checkpoint_stem.empty()) {
    publish_verified_checkpoint(partial, checkpoint_destination, expected_size, false, sync, ops);
    return checkpoint_destination;
  }
  const std::string extension = name_extension(checkpoint_destination);
  return with_pinned_checkpoint_directory(command.output_dir, [&](PinnedDirectory&) {
    return claim_free_name(command.output_dir, command.filename_stem, extension, NameBudget::folder_dependent,
                           [&](const std::filesystem::path& candidate) {
                             return publish_to_free_name(partial, candidate, expected_size, sync, ops);
                           });
  });
}

}  // namespace kovra::transfers
