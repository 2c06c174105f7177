#pragma once
// Ties partial files to the source they were fetched from: the stem of a
// source-bound partial, the trust test before a bound partial is resumed,
// and the report of the partial in use to the download orchestration.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/transfers/checkpoint_record.h"
#include "app/transfers/transfer_records.h"

namespace kovra::transfers {

// The stem of a partial bound to `source_binding`. A stem ending in "_" and a
// 64-digit candidate fingerprint keeps its length: the fingerprint becomes
// the SHA-256 of fingerprint, ":" and binding. Any other stem gets "_" and the
// binding's first 16 characters.
std::string source_checkpoint_stem(std::string_view stem, std::string_view source_binding);

// A strong entity tag: a double-quoted run of 0x21, 0x23-0x7E or 0x80-0xFF.
bool is_strong_etag(std::string_view value);

// The identity of the partial in use: SHA-256 (lower-case hex) of the compact
// ASCII-escaped JSON array [delivery mode, absolute path of the partial,
// source binding, resource binding].
std::string checkpoint_identity(std::string_view delivery_mode, const std::filesystem::path& partial,
                                std::string_view source_binding, std::string_view resource_binding);

// Whether `partial` (of `offset` bytes) with its `checkpoint` may be resumed
// as bound to the command's source: matching complete bindings, a strong
// validator, a total that covers the partial and fits the command, the same
// candidate, and a first 512 bytes that look like media of the command's kind.
// Reads the partial only when every record test passes.
bool trusted_bound_checkpoint(const TransferCheckpoint& checkpoint, const TransferCommand& command,
                              std::int64_t offset, const std::filesystem::path& partial);

// Tells the command's receivers which partial is in use (its identity, when
// there is a partial and a resource binding) and the offset the download
// continues from. Errors of the receivers pass through.
void observe_checkpoint(const TransferCommand& command, const std::optional<std::filesystem::path>& partial,
                        std::int64_t offset, std::string_view resource_binding);

}  // namespace kovra::transfers
