// The recovery record readers on arbitrary bytes, taken both as a whole
// record file (the frame around the sealed part) and as an unsealed payload
// of the record file named FILE_TASK_ID. Each refuses only with
// CorruptRecoveryRecord. A payload it accepts holds a record within the
// record's rules, is accepted under no other file's name, and writes back
// (as version 4) to a payload that reads as the same record; a frame it
// accepts is rebuilt byte for byte from its sealed part.

#include <algorithm>

#include "app/domain/text.h"
#include "app/storage/recovery_format.h"
#include "app/storage/recovery_record_codec.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;
using fuzzing::require;

constexpr std::string_view FILE_TASK_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view OTHER_TASK_ID = "0f8fad5b-d9cb-469f-a165-70867728950f";

void check_frame(std::span<const std::uint8_t> file) {
  Bytes sealed;
  try {
    sealed = recovery::sealed_part_of_record_file(file);
  } catch (const recovery::CorruptRecoveryRecord&) {
    return;
  }
  require(!sealed.empty() && sealed.size() <= recovery::MAX_CIPHERTEXT_BYTES, "sealed part size");
  require(std::equal(recovery::FILE_MAGIC.begin(), recovery::FILE_MAGIC.end(), file.begin()), "frame magic");
  const Bytes rebuilt = recovery::record_file_bytes(sealed);
  require(std::equal(rebuilt.begin(), rebuilt.end(), file.begin(), file.end()), "a frame is rebuilt byte for byte");
}

bool accepted_under(std::span<const std::uint8_t> payload, std::string_view file_task_id) {
  try {
    recovery::decode_recovery_payload(payload, file_task_id);
    return true;
  } catch (const recovery::CorruptRecoveryRecord&) {
    return false;
  }
}

void check_record_rules(const RecoveryRecord& record) {
  require(record.task_id() == FILE_TASK_ID, "the record is the file's task");
  for (const std::string* value : {&record.material(), &record.recovery_ticket(), &record.filename_stem()}) {
    require(text::is_valid_utf8(*value), "payload texts are UTF-8");
  }
  require(text::strip_white_space(record.material()).empty() != text::strip_white_space(record.recovery_ticket()).empty(),
          "exactly one of material and ticket");
  require(text::code_point_count(record.material()) <= RecoveryRecord::MAX_MATERIAL_CHARACTERS, "material length");
  require(text::code_point_count(record.recovery_ticket()) <= RecoveryRecord::MAX_TICKET_CHARACTERS, "ticket length");
  require(text::code_point_count(record.filename_stem()) <= RecoveryRecord::MAX_FILENAME_STEM_CHARACTERS,
          "stem length");
  const std::string folder = record.output_dir().string();
  require(!folder.empty() && text::is_valid_utf8(folder) &&
              text::code_point_count(folder) <= RecoveryRecord::MAX_OUTPUT_DIR_CHARACTERS,
          "output folder");
  require(record.owner().kind() == "user" || record.owner().kind() == "machine", "owner kind");
  require(!record.owner().key().empty() && text::is_valid_utf8(record.owner().key()) &&
              text::code_point_count(record.owner().key()) <= RecoveryOwner::MAX_KEY_CHARACTERS,
          "owner key");
  require(record.created_at().has_offset() && record.expires_at().has_offset(), "times carry offsets");
  require(record.expires_at().unix_us() > record.created_at().unix_us(), "expiry after creation");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check_frame(input);

  std::optional<RecoveryRecord> record;
  try {
    record = recovery::decode_recovery_payload(input, FILE_TASK_ID);
  } catch (const recovery::CorruptRecoveryRecord&) {
    return 0;
  }
  check_record_rules(*record);
  require(!accepted_under(input, OTHER_TASK_ID), "a payload is accepted under its own file's name only");

  const SecureBytes written = recovery::encode_recovery_payload(*record);
  const std::span<const std::uint8_t> written_bytes(written.data(), written.size());
  std::optional<RecoveryRecord> read_back;
  try {
    read_back = recovery::decode_recovery_payload(written_bytes, FILE_TASK_ID);
  } catch (const recovery::CorruptRecoveryRecord&) {
    fuzzing::violated("a written record can be read");
  }
  require(*read_back == *record, "a written record reads back the same");
  const SecureBytes rewritten = recovery::encode_recovery_payload(*read_back);
  require(std::equal(written.data(), written.data() + written.size(), rewritten.data(),
                     rewritten.data() + rewritten.size()),
          "writing is stable");
  return 0;
}
