#pragma once
// The checkpoint record beside each partial file ("<partial>.meta"): which
// server representation the partial holds the first bytes of, the complete
// size, the video candidate, and for partials bound to their source the
// source and resource bindings and the delivery mode.
//
// File format: one compact JSON object (no white space, members in the
// order below, every character above U+007E as a "\u" escape), at most 4096
// bytes. Version 2 holds "version", "validator", "total",
// "candidate_fingerprint"; version 3 adds "source_binding",
// "resource_binding", "delivery_mode". Version 1 ("version", "total",
// "validator") and the legacy form ("validator" only) are still read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/transfers/transfer_file_ops.h"

namespace kovra::transfers {

inline constexpr std::int64_t MAX_CHECKPOINT_METADATA_BYTES = 4096;
inline constexpr std::size_t MAX_VALIDATOR_CHARACTERS = 512;

// The contents of one record. All defaults (the empty record) mean that
// there is no usable checkpoint.
struct TransferCheckpoint {
  std::string validator;
  std::int64_t total = 0;
  std::string candidate_fingerprint;
  std::string source_binding;
  std::string resource_binding;
  std::string delivery_mode;

  bool empty() const { return *this == TransferCheckpoint{}; }
  bool operator==(const TransferCheckpoint&) const = default;
};

// What a writer records; both bindings non-empty make a version-3 record.
struct CheckpointWrite {
  std::string validator;
  std::int64_t total = 0;
  std::string candidate_fingerprint;
  std::string source_binding;
  std::string resource_binding;
  std::string delivery_mode = "direct";
};

// The record's path: the partial's path text followed by ".meta".
std::filesystem::path validator_path(const std::filesystem::path& partial);

// The exact bytes a write of `values` stores, or nothing when the values
// cannot form a record (see write_checkpoint). Throws FileError "invalid
// checkpoint identity" for malformed bindings.
std::optional<std::string> checkpoint_payload(const CheckpointWrite& values);

// Replaces the record of the existing `partial` atomically (a private 0600
// temporary, synced, renamed over the record, read back). Writes nothing and
// reports nothing when the values cannot form a record: a validator over 512
// characters or holding a line break, a negative total, an empty validator
// with total 0, a malformed candidate fingerprint. The temporary's write and
// sync and the move are made through `ops`. Throws posix::FileError.
void write_checkpoint(const std::filesystem::path& partial, const CheckpointWrite& values,
                      const TransferFileOps& ops = *system_transfer_file_ops());

// The record of `partial`; the empty record when there is no partial, no
// record, or the record is malformed in any way. Throws only when the
// partial or the record file is unsafe or cannot be read.
TransferCheckpoint read_checkpoint(const std::optional<std::filesystem::path>& partial);

// The record that the bytes of a ".meta" file hold; the empty record for
// anything malformed (never throws for content).
TransferCheckpoint parse_checkpoint_record(std::string_view stored);

// The name of the partial whose record `entry_name` is a write temporary of
// (".<partial>.meta.<32 lower-case hex digits>.tmp"); nothing for any other name.
std::optional<std::string> record_temporary_partial(std::string_view entry_name);

// Removes the record of a published partial; never fails.
void cleanup_published_checkpoint_metadata(const std::filesystem::path& partial);

}  // namespace kovra::transfers
