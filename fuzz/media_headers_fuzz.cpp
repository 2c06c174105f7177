// The checks of a media answer's headers on hostile values: declared
// length, satisfied and unsatisfied ranges, and the media type. Each either
// returns a consistent value or refuses with INTEGRITY.
//
// Input: a selector byte for the expected start and kind, then header lines
// ("Name: value").

#include "app/transfers/response_checks.h"
#include "app/transfers/transfer_failure.h"
#include "fuzz/fuzz_input.h"

using namespace kovra;
using fuzzing::require;

namespace {

constexpr std::int64_t STARTS[] = {0, 1, 100, 4096, 9223372036854775806, 9223372036854775807};
constexpr std::string_view KINDS[] = {"video", "image", "", "audio"};

template <typename Check>
void refuses_only_as_integrity(Check&& check) {
  try {
    check();
  } catch (const transfers::TransferFailure& failure) {
    require(failure.kind == transfers::TransferFailureKind::INTEGRITY, "header refusals are INTEGRITY");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t selector = input.take_byte();
  const std::int64_t start = STARTS[selector % std::size(STARTS)];
  const std::string_view kind = KINDS[(selector >> 4) % std::size(KINDS)];
  const HttpHeaders headers = fuzzing::header_lines(input.rest());

  transfers::content_type_allowed(transfers::header_value(headers, "Content-Type"), kind);
  std::int64_t length = 0;
  refuses_only_as_integrity([&] {
    length = transfers::content_length(headers);
    require(length >= 0, "a declared length is not negative");
  });
  refuses_only_as_integrity([&] {
    const transfers::RangeBounds bounds = transfers::content_range_bounds(headers, start, length);
    require(bounds.end > start && bounds.end <= bounds.total, "a served range lies inside its total");
    if (length != 0) require(bounds.end - start == length, "a served range spans the declared length");
  });
  refuses_only_as_integrity([&] {
    require(transfers::unsatisfied_content_range_total(headers) >= 0, "an unsatisfied total is not negative");
  });
  return 0;
}
