// The answer contracts and the refusal objects of the backend on arbitrary
// documents. The first byte picks the reader and its expectations; the rest
// is the opened answer's JSON text. Every reader either returns or refuses
// with the client's own errors; any other escape is a finding.

#include "app/api/contracts.h"
#include "app/api/remote_errors.h"
#include "app/domain/errors.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;

constexpr std::string_view REQUEST_ID = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view WEB_HOST = "www.kovra.test";
// The instant the grant readers compare with.
const DateTime ISSUED_AT(2024, 5, 1, 9, 0, 0, 0, 0);

void read_answer(std::uint8_t selector, const Json& value) {
  const bool flag = (selector & 0x80) != 0;
  switch (selector % 12) {
    case 0:
      parse_login(value);
      break;
    case 1:
      parse_logout(value);
      break;
    case 2:
      parse_web_session_ticket(value);
      break;
    case 3:
      parse_bootstrap(value, flag, WEB_HOST);
      break;
    case 4:
      parse_analysis(value, REQUEST_ID, flag);
      break;
    case 5:
      parse_release(value, flag);
      break;
    case 6:
      parse_transfer_grant(value, flag ? std::optional(ISSUED_AT.plus_microseconds(60000000)) : ISSUED_AT);
      break;
    case 7:
      parse_relay_grant(value, ISSUED_AT, "https://api.kovra.test/media/downloader/v1/relay");
      break;
    case 8:
      reported_quota_schema(value);
      break;
    case 9:
    case 10:
      raise_remote_error(value, RemoteErrorContext{
                                    .schema_version = (selector & 0x40) ? std::optional(3) : std::nullopt,
                                    .scheduling_requested = flag,
                                    .policy_requested = (selector & 0x20) != 0,
                                    .request_id = std::string(REQUEST_ID),
                                });
    case 11:
      if (value.is_number_integer()) {
        std::int64_t stamp = 0;
        if (json::get_int64(value, stamp)) utc_instant_from_unix_ms(stamp);
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t selector = input.take_byte();
  const std::string_view text = input.rest();

  try {
    // A gateway page is judged on the raw text before the envelope is read.
    HttpHeaders headers;
    if (selector & 0x10) headers.add("Content-Type", "application/json");
    raise_if_plain_gateway_failure(500 + selector % 30, headers, text);
  } catch (const ClientError&) {
  }

  Json value;
  try {
    value = json::parse_strict(text);
  } catch (const JsonSyntaxError&) {
    return 0;
  }
  try {
    read_answer(selector, value);
  } catch (const ClientError&) {
    // ProtocolError, TICKET_EXPIRED and the named refusals.
  }
  return 0;
}
