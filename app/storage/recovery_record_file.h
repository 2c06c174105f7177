#pragma once
// Reading and writing one record file of the recovery folder (its format:
// recovery_record_codec.h). Runs only while the store holds its folder lock.

#include <filesystem>
#include <functional>

#include "app/domain/recovery.h"
#include "app/storage/credential_protector.h"
#include "app/storage/recovery_folder.h"

namespace kovra::recovery {

// The record of the file at `path`, whose name is the canonical task id and
// ".bin". CorruptRecoveryRecord when the file cannot be a record: a link,
// anything but a regular file, too large or changing while read, a bad
// frame or payload, or a record of another task. Every other failure passes
// unchanged and proves nothing about the file: RecoveryStorageError when it
// cannot be read, the protector's CredentialStorageError when it cannot be
// opened (another key or label, a key store out of reach). The unsealed
// payload is wiped in every case.
RecoveryRecord load_record_file(const RecoveryFolder& folder, const CredentialProtector& protector,
                                const std::filesystem::path& path);

// Seals `record` and puts it at `target` in one atomic step; `before_rename`
// runs once the new file is on disk and may still refuse. The plaintext is
// wiped in every case; a refused or empty seal, or one over
// MAX_CIPHERTEXT_BYTES, is RecoveryStorageError. A failure leaves the earlier
// file as it was and no temporary behind.
void write_record_file(const RecoveryFolder& folder, const CredentialProtector& protector,
                       const RecoveryRecord& record, const std::filesystem::path& target,
                       const std::function<void()>& before_rename);

}  // namespace kovra::recovery
