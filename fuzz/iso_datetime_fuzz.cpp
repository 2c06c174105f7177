// The ISO 8601 reader on arbitrary text: it accepts or refuses without
// failing otherwise, and what it accepts writes back to a text that reads
// as the same date-time.

#include "app/api/iso_datetime.h"
#include "fuzz/fuzz_input.h"

using kovra::fuzzing::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = kovra::parse_iso_date_time(text);
  if (!parsed) return 0;
  const std::string written = parsed->iso_text();
  const auto again = kovra::parse_iso_date_time(written);
  require(again.has_value() && *again == *parsed, "written date-time reads back the same");
  if (parsed->has_offset()) {
    // The instant is defined for every accepted text.
    (void)parsed->unix_us();
  }
  return 0;
}
