#pragma once
// How the fields of the version-3 envelope become bytes, and how the fields
// of a sealed answer are read back. The backend builds the associated data
// the same way, so its layout is a wire format.
//
// Every refusal is a ProtocolError without message; nothing else leaves
// these functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/bytes.h"
#include "app/domain/json.h"

namespace kovra::v3_envelope {

// Most bytes in the UTF-8 form of one text field of the associated data.
inline constexpr std::size_t AAD_STRING_LIMIT = 512;
// Longest Base64 text of an answer member, checked before decoding.
inline constexpr std::size_t MAX_BASE64_CHARACTERS = 3000000;

// The nine fields of the associated data, in wire order.
struct AadFields {
  std::string_view direction;  // "request" or "response"
  std::int64_t version = 0;    // 1 to 9
  std::string_view product_code;
  std::string_view key_id;
  std::string_view request_id;
  std::string_view method;
  std::string_view path;
  std::int64_t timestamp_ms = 0;  // 1 to 2^53 - 1
  std::int64_t status_code = 0;   // 0 to 599
};

// Each field as a 4-byte big-endian length and its UTF-8 text; nothing
// before, between or after the fields.
Bytes encode_v3_aad(const AadFields& fields);

// A non-empty text without U+0000 of at most AAD_STRING_LIMIT UTF-8 bytes,
// returned unchanged.
std::string aad_string(std::string_view value);

// Decimal digits of an integer from 0 to 599 (`status`) or from 1 to 2^53 - 1.
std::string aad_integer(std::int64_t value, bool status = false);

// The bytes of a standard padded Base64 text (a JSON text value) of at most
// MAX_BASE64_CHARACTERS, which must be the one text that encodes them; of
// exactly `expected_size` bytes when given.
Bytes strict_b64(const Json& value, std::optional<std::size_t> expected_size = std::nullopt);

// One JSON object from UTF-8 `raw`, read strictly (no byte-order mark, no
// repeated names, nothing after it) and admitted by canonical_json_bytes.
Json strict_object(std::string_view raw);

}  // namespace kovra::v3_envelope
