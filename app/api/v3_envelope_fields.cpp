/*
 * Checks each associated-data field of the version-3 envelope and turns the fields into
 * length-prefixed bytes, and reads the Base64 members and JSON objects of a sealed answer
 * strictly. encode_v3_aad passes every field through aad_string or aad_integer before append_field
 * writes it, so a bad field throws before any byte is built.
 */
#include "app/api/v3_envelope_fields.h"

#include "app/api/envelope.h"
#include "app/platform/crypto.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"

namespace kovra::v3_envelope {
namespace {

// Writes the length high byte first, so a 300-byte text gets 00 00 01 2C before its bytes; the
// 32-bit cast holds because every text passed in is length-checked or short.
void append_field(Bytes& out, std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  out.push_back(static_cast<std::uint8_t>(size >> 24));
  out.push_back(static_cast<std::uint8_t>(size >> 16));
  out.push_back(static_cast<std::uint8_t>(size >> 8));
  out.push_back(static_cast<std::uint8_t>(size));
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

std::string aad_string(std::string_view value) {
  // The length limit bounds bytes; the text must still be well-formed UTF-8,
  // since the backend decodes it.
  if (value.empty() || value.size() > AAD_STRING_LIMIT || value.find('\0') != std::string_view::npos ||
      !text::is_valid_utf8(value)) {
    throw ProtocolError();
  }
  return std::string(value);
}

std::string aad_integer(std::int64_t value, bool status) {
  const std::int64_t low = status ? 0 : 1;
  const std::int64_t high = status ? 599 : MAX_SAFE_INTEGER;
  if (value < low || value > high) throw ProtocolError();
  return std::to_string(value);
}

Bytes encode_v3_aad(const AadFields& fields) {
  if (fields.direction != "request" && fields.direction != "response") throw ProtocolError();
  if (fields.version < 1 || fields.version > 9) throw ProtocolError();
  // The texts are built in this order, which puts direction last; the initialisers run in order,
  // so the first invalid field is the one that throws.
  const std::string texts[] = {
      std::to_string(fields.version),   aad_string(fields.product_code),
      aad_string(fields.key_id),        aad_string(fields.request_id),
      aad_string(fields.method),        aad_string(fields.path),
      aad_integer(fields.timestamp_ms), aad_integer(fields.status_code, /*status=*/true),
      std::string(fields.direction),
  };
  std::size_t size = 0;
  for (const std::string& text : texts) size += 4 + text.size();
  Bytes out;
  // Each field costs its 4 length bytes plus its text, so one reservation holds the whole result.
  out.reserve(size);
  for (const std::string& text : texts) append_field(out, text);
  return out;
}

Bytes strict_b64(const Json& value, std::optional<std::size_t> expected_size) {
  if (!value.is_string()) throw ProtocolError();
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > MAX_BASE64_CHARACTERS) throw ProtocolError();
  auto decoded = crypto::base64_decode_canonical(text);
  if (!decoded || (expected_size && decoded->size() != *expected_size)) throw ProtocolError();
  return std::move(*decoded);
}

Json strict_object(std::string_view raw) {
  // The document may be a decrypted plaintext: every copy of its texts is
  // wiped unless it is handed back.
  Json value;
  try {
    value = json::parse_strict(raw);
    if (!value.is_object()) throw ProtocolError();
    // Called only as an admission check: it throws on what it refuses, and its own copy of the
    // texts is wiped at once.
    std::string admitted = canonical_json_bytes(value);
    wipe(admitted);
    return value;
  } catch (const ProtocolError&) {
    json::wipe_strings(value);
    throw;
  } catch (...) {
    json::wipe_strings(value);
    throw ProtocolError();
  }
}

}  // namespace kovra::v3_envelope
