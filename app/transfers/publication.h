#pragma once
// Publication of a finished partial file under its final name.

#include <cstdint>
#include <filesystem>

#include "app/transfers/checkpoint_file.h"
#include "app/transfers/transfer_file_ops.h"
#include "app/transfers/transfer_records.h"

namespace kovra::transfers {

// The name the finished file takes. Without a checkpoint stem it is the
// checkpoint destination itself (nothing is created). With one, a fresh free
// name from the command's filename stem and the destination's extension is
// claimed in the output folder by creating it empty (0600), with the
// folder-dependent name budget.
std::filesystem::path published_destination(const TransferCommand& command,
                                             const std::filesystem::path& checkpoint_destination);

// Moves `partial` (the partial of `checkpoint_destination`) to its published
// destination after the size checks (`expected_size` 0: any non-empty size)
// and returns that path. When the move fails, a claimed name that is still an
// empty file is removed and the move's error passes unchanged. `sync` and
// `ops` as for publish_verified_checkpoint.
std::filesystem::path publish_partial(const TransferCommand& command,
                                      const std::filesystem::path& checkpoint_destination,
                                      const std::filesystem::path& partial, std::int64_t expected_size,
                                      PublishSync sync = PublishSync::sync_data,
                                      const TransferFileOps& ops = *system_transfer_file_ops());

}  // namespace kovra::transfers
