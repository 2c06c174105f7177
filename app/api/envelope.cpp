/*
 * Produces the single canonical JSON byte form used on the wire, hashes request bodies from it,
 * and holds the redacting, self-wiping record of an opened answer; every encoding or hashing
 * failure leaves as ProtocolError.
 */
#include "app/api/envelope.h"

#include "app/platform/crypto.h"
#include "app/domain/errors.h"
#include "app/domain/text.h"

namespace kovra {
namespace {

// One text may run to as many code points as the whole encoding has bytes; only keys get their
// own, smaller bound of 128.
constexpr json::CanonicalLimits WIRE_LIMITS{.max_bytes = MAX_CANONICAL_BYTES,
                                            .max_text_code_points = MAX_CANONICAL_BYTES,
                                            .max_key_code_points = 128,
                                            .max_depth = MAX_CANONICAL_DEPTH,
                                            .max_integer_magnitude = MAX_SAFE_INTEGER};

}  // namespace

std::string canonical_json_bytes(const Json& value) {
  try {
    return json::write_canonical(value, WIRE_LIMITS);
  } catch (...) {
    // Whatever went wrong (a refused value, an exhausted resource), the
    // caller learns only that the document is unusable.
    throw ProtocolError();
  }
}

std::string stable_body_digest(const Json& body) {
  if (!body.is_object()) throw ProtocolError();
  std::string canonical = canonical_json_bytes(body);
  // The try starts after encoding, so a refused body has made no text to wipe; from here on, both
  // paths wipe the canonical copy before leaving.
  try {
    const Bytes digest = crypto::sha256(canonical);
    wipe(canonical);
    return text::lower_hex(digest.data(), digest.size());
  } catch (...) {
    wipe(canonical);
    throw ProtocolError();
  }
}

OpenedResponse::OpenedResponse(std::optional<Json> body, std::optional<Json> error,
                               std::optional<std::int64_t> timestamp_ms)
    : body_(std::move(body)), error_(std::move(error)), timestamp_ms_(timestamp_ms) {}

// Each copy of the record wipes its own body and error texts when it is destroyed.
OpenedResponse::~OpenedResponse() {
  if (body_) json::wipe_strings(*body_);
  if (error_) json::wipe_strings(*error_);
}

std::ostream& operator<<(std::ostream& out, const OpenedResponse& response) { return out << response.repr(); }

}  // namespace kovra
