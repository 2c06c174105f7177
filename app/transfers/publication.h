#pragma once
// Publication of a finished partial file under its final name.

#include <cstdint>
#include <filesystem>

#include "app/transfers/checkpoint_file.h"
#include "app/transfers/transfer_file_ops.h"
#include "app/transfers/transfer_records.h"

namespace kovra::transfers {

// Moves `partial` (the partial of `checkpoint_destination`) to the name the
// finished file takes, after the size checks (`expected_size` 0: any
// non-empty size), and returns that path. `sync` and `ops` as for
// publish_verified_checkpoint.
//
// Without a checkpoint stem that name is the checkpoint destination itself.
// With one it is the first free name made from the command's filename stem
// and the destination's extension (plain, then "（1）", "（2）", ..., with the
// folder-dependent name budget), and the move itself takes it: a move that
// never replaces, so a name taken after the check sends the file on to the
// next number. Nothing stands under the name before the file does, so a
// process killed at any point leaves the partial under its own name or the
// finished file under its new one, never an empty file under a title.
//
// Where the file system has no such move (NFS and many FUSE file systems),
// the name is first claimed by creating it empty and the move replaces that
// claim; a failed move removes the claim while it is still empty, but a kill
// between the two leaves it behind.
std::filesystem::path publish_partial(const TransferCommand& command,
                                      const std::filesystem::path& checkpoint_destination,
                                      const std::filesystem::path& partial, std::int64_t expected_size,
                                      PublishSync sync = PublishSync::sync_data,
                                      const TransferFileOps& ops = *system_transfer_file_ops());

}  // namespace kovra::transfers
