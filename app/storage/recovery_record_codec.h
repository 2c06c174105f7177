#pragma once
// The record file of one task, byte by byte:
//   0    18             "KOVRA-RECOVERY-V1" and one NUL byte
//   18   1 to 262,144   what the store's protector sealed for the payload
// Nothing follows the sealed part.
//
// The payload is compact UTF-8 JSON (no white space, members in this order,
// characters outside ASCII written as themselves, times in ISO 8601 with
// their own UTC offset):
//   {"version":4,"task_id":…,"material":…,"recovery_ticket":…,
//    "filename_stem":…,"use_analysis_title":true|false,"output_dir":…,
//    "owner":{"kind":…,"key":…},"created_at":…,"expires_at":…}
// The reader also takes the older versions, whose member sets grow by one
// member each: 1 has version, task_id, material, output_dir, owner,
// created_at and expires_at; 2 adds recovery_ticket; 3 filename_stem; 4
// use_analysis_title. A member a version lacks reads as "" or false.
//
// The decoder is a pure function of bytes (no file, no protector), so a fuzz
// target can call it directly: recovery::decode_recovery_payload.

#include <cstdint>
#include <exception>
#include <span>
#include <string_view>

#include "app/domain/bytes.h"
#include "app/domain/recovery.h"

namespace kovra::recovery {

// A record file that is not a valid record: the store deletes it. Never
// leaves the store.
class CorruptRecoveryRecord : public std::exception {
 public:
  const char* what() const noexcept override { return "corrupt recovery record"; }
};

// The version-4 payload of `record`. The text is written straight into one
// buffer of its exact size, so no other copy of it is left in memory; the
// caller's SecureBytes wipes it.
SecureBytes encode_recovery_payload(const RecoveryRecord& record);

// The record held by an unsealed payload, or CorruptRecoveryRecord: not UTF-8
// JSON, not an object, "version" not the integer 1 to 4, member names not
// exactly those of the version, "owner" not an object of exactly "kind" and
// "key", a member of the wrong JSON type, a time that does not parse, a value
// the record refuses, or a task id other than `file_task_id` (the record
// file's name without ".bin"). A repeated member name counts with its last
// value. Every text copied out of the payload is wiped before returning.
RecoveryRecord decode_recovery_payload(std::span<const std::uint8_t> plaintext, std::string_view file_task_id);

// The whole record file for a sealed payload; RecoveryStorageError for an
// empty seal or one over MAX_CIPHERTEXT_BYTES.
Bytes record_file_bytes(const Bytes& sealed);

// The sealed part of a record file's bytes; CorruptRecoveryRecord for a
// wrong magic, nothing after it, or more than MAX_CIPHERTEXT_BYTES after it.
Bytes sealed_part_of_record_file(std::span<const std::uint8_t> file);

}  // namespace kovra::recovery
