// The checkpoint record reader on arbitrary ".meta" contents: it never
// fails, and every record it accepts satisfies the record's rules and
// writes back (as version 2 or 3) to bytes that read as the same record.

#include "app/domain/text.h"
#include "app/transfers/checkpoint_record.h"
#include "fuzz/fuzz_input.h"

using namespace kovra;
using fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stored(reinterpret_cast<const char*>(data), size);
  const transfers::TransferCheckpoint record = transfers::parse_checkpoint_record(stored);
  if (record.empty()) return 0;

  require(text::code_point_count(record.validator) <= transfers::MAX_VALIDATOR_CHARACTERS, "validator length");
  require(record.validator.find_first_of("\r\n") == std::string::npos, "validator holds no line break");
  require(record.total >= 0, "total is not negative");
  require(record.candidate_fingerprint.empty() || text::is_lower_hex(record.candidate_fingerprint, 64),
          "fingerprint form");
  const bool bound = !record.source_binding.empty();
  require(bound == !record.resource_binding.empty() && bound == !record.delivery_mode.empty(),
          "bindings and delivery mode come together");

  if (record.validator.empty() && record.total == 0) return 0;  // such values are never written
  const auto payload = transfers::checkpoint_payload(transfers::CheckpointWrite{
      .validator = record.validator,
      .total = record.total,
      .candidate_fingerprint = record.candidate_fingerprint,
      .source_binding = record.source_binding,
      .resource_binding = record.resource_binding,
      .delivery_mode = bound ? record.delivery_mode : "direct",
  });
  require(payload.has_value(), "an accepted record can be written");
  require(transfers::parse_checkpoint_record(*payload) == record, "a written record reads back the same");
  return 0;
}
