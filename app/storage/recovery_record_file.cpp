/*
 * Loads and stores one record file. Loading reads the file within a size bound, strips the frame,
 * unseals it and decodes it against the task id taken from its name; a bounded-read refusal counts
 * as a corrupt record. Writing encodes, seals, frames and passes the bytes to the folder's atomic
 * write.
 */
#include "app/storage/recovery_record_file.h"

#include <string>

#include "app/storage/recovery_bounded_read.h"
#include "app/storage/recovery_format.h"
#include "app/storage/recovery_record_codec.h"

namespace kovra::recovery {

RecoveryRecord load_record_file(const RecoveryFolder& folder, const CredentialProtector& protector,
                                const std::filesystem::path& path) {
  Bytes file;
  try {
    file = read_bounded_regular_file(folder.ops(), path, MAX_RECORD_FILE_BYTES);
  } catch (const BoundedReadRefused&) {
    throw CorruptRecoveryRecord();
  }
  const Bytes sealed = sealed_part_of_record_file(file);
  const SecureBytes plaintext = protector.unprotect(sealed);
  const std::string name = path.filename().string();
  // The expected task id is the file name with RECORD_SUFFIX's length cut off its end.
  return decode_recovery_payload(plaintext.bytes(), std::string_view(name).substr(0, name.size() - RECORD_SUFFIX.size()));
}

void write_record_file(const RecoveryFolder& folder, const CredentialProtector& protector,
                       const RecoveryRecord& record, const std::filesystem::path& target,
                       const std::function<void()>& before_rename) {
  Bytes file;
  {
    const SecureBytes plaintext = encode_recovery_payload(record);
    file = record_file_bytes(protector.protect(plaintext));
  }
  folder.write_atomically(target, file.data(), file.size(), before_rename);
}

}  // namespace kovra::recovery
