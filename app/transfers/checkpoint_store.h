#pragma once
// Whole checkpoints in the output folder: a partial file named after its
// checkpoint destination (the path the finished file would take) followed by
// ".part", and its record named after the partial followed by ".meta".
// Checkpoints are found again by stem, reserved, moved to another stem,
// removed after an unusable failure, and removed for a whole task.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/transfers/transfer_records.h"

namespace kovra::transfers {

// The media extensions a checkpoint can carry, in the order they are tried.
inline constexpr std::array<std::string_view, 7> CHECKPOINT_EXTENSIONS{".mp4", ".webm", ".mov", ".jpg",
                                                                       ".png", ".webp", ".gif"};

// The partial file of a checkpoint destination: its path text + ".part".
std::filesystem::path partial_path(const std::filesystem::path& checkpoint_destination);

// The destination of the first extension whose partial exists under
// safe_filename(stem, extension) while the destination name itself is free;
// nothing when there is none. A link, folder or multiply linked file under a
// partial name is an error ("unsafe checkpoint file"), not a miss. On the
// way it removes the stem's record temporaries and every record of the stem
// whose partial is gone while a regular file holds its destination name (a
// publication cut short before the record's removal).
std::optional<std::filesystem::path> find_checkpoint(const std::filesystem::path& output_dir, std::string_view stem);

// Reserves a new checkpoint for `stem` by creating its partial exclusively
// and returns its destination. A command that carries a checkpoint stem gets
// the name budget that find_checkpoint and discard_task_checkpoint rebuild,
// so the partial is found again however deep the folder is; without one the
// partial's destination is the published name and takes the folder's budget.
std::filesystem::path reserve_checkpoint(const TransferCommand& command, std::string_view stem,
                                         std::string_view extension);

// Gives the checkpoint at `source` the destination `target` in the same
// folder (as written): record first, then partial, never replacing an
// existing name; a failed partial move puts the record back.
void move_checkpoint(const std::filesystem::path& source, const std::filesystem::path& target);

// After a failure of kind CANCELLED, UNAVAILABLE, UNSAFE or INTEGRITY, removes
// the partial and then its record; never reports a file error.
void remove_unusable_partial(TransferFailureKind kind, const std::optional<std::filesystem::path>& partial);

// Whether a task has a partial file in the folder: a single-link regular
// file under one of the partial names that discard_task_checkpoint removes.
// False when the folder is missing or unsafe.
bool has_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id);

// How much of a task's file its partial already holds.
struct CheckpointShare {
  std::int64_t on_disk = 0;  // bytes in the partial file
  std::int64_t total = 0;    // the complete size its record names (above 0)
  bool operator==(const CheckpointShare&) const = default;
};

// The share of the task's partial that holds the most bytes, among those
// that discard_task_checkpoint would remove whose record names a complete
// size at least the partial's: the partial's size from its status and the
// size from its record, nothing more is read. Nothing when there is none,
// or when the folder is missing or unsafe.
std::optional<CheckpointShare> task_checkpoint_share(const std::filesystem::path& output_dir,
                                                     std::string_view task_id);

// Removes every checkpoint of a task: the partials of the stem
// "<task id>_video" with each checkpoint extension (and their records, even
// alone), and every "<task id>_video_*<extension>.part" entry with its
// record. Links, folders and multiply linked files stay; never reports a
// file error, and removes nothing when the folder is unsafe or missing.
void discard_task_checkpoint(const std::filesystem::path& output_dir, std::string_view task_id);

}  // namespace kovra::transfers
