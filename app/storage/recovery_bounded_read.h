#pragma once
// The one way the recovery store reads a file: the whole content of a
// regular file reached without following a link, at most a cap, and only
// when it stays the same file with the same size from the first look until
// after the read. A link planted in its place, another file moved there, or
// a file that grows or shrinks meanwhile ends in a refusal, never in a mixed,
// partial or unbounded read.

#include <cstddef>
#include <filesystem>

#include "app/domain/bytes.h"
#include "app/domain/errors.h"
#include "app/storage/recovery_file_ops.h"

namespace kovra::recovery {

// The entry is not something the store may read: a link, not a regular file,
// larger than the cap, or changed while it was read. Readers of record files
// count it as corruption; a failure of the system (a plain
// RecoveryStorageError) proves nothing about the file.
class BoundedReadRefused : public RecoveryStorageError {
 public:
  BoundedReadRefused() = default;
};

// Throws BoundedReadRefused for a refusal and RecoveryStorageError for every
// failure of the system (no entry, no permission, an I/O error). Writes
// nothing; the descriptor never outlives the call.
Bytes read_bounded_regular_file(const RecoveryFileOps& ops, const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace kovra::recovery
