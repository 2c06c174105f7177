#pragma once
// The one byte form of JSON in the sealed API, the digest of a request body,
// and the record of one opened backend answer.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/domain/json.h"

namespace kovra {

// Largest canonical encoding in bytes; also the most code points in one text.
inline constexpr std::size_t MAX_CANONICAL_BYTES = 1048576;
// Deepest nesting of any value; the value handed in is at depth 0.
inline constexpr std::size_t MAX_CANONICAL_DEPTH = 20;
// Largest magnitude of an integer: 2^53 - 1, exact in every JSON reader.
inline constexpr std::int64_t MAX_SAFE_INTEGER = 9007199254740991;

// The canonical encoding of `value` (any admitted kind at the top level):
// sorted members, no white space, integers only. Every document the client
// hashes, seals or posts goes through it, and every document decoded from an
// answer must pass it. Raises ProtocolError for any value it does not admit
// and for an encoding over MAX_CANONICAL_BYTES; nothing else leaves it.
std::string canonical_json_bytes(const Json& value);

// SHA-256 of the canonical encoding of the object `body`, as 64 lower-case
// hexadecimal digits; equal for the same members in any order. Raises
// ProtocolError where canonical_json_bytes does, and for a body that is not
// an object.
std::string stable_body_digest(const Json& body);

// One opened answer: exactly one of `body` and `error` is an object when the
// answer opening made it. The body may carry session tokens, relay tokens and
// tickets, so its text form shows nothing, and its texts are wiped when the
// record goes away.
class OpenedResponse {
 public:
  OpenedResponse(std::optional<Json> body, std::optional<Json> error,
                 std::optional<std::int64_t> timestamp_ms = std::nullopt);
  OpenedResponse(const OpenedResponse&) = default;
  OpenedResponse(OpenedResponse&&) noexcept = default;
  OpenedResponse& operator=(const OpenedResponse&) = default;
  OpenedResponse& operator=(OpenedResponse&&) noexcept = default;
  ~OpenedResponse();

  const std::optional<Json>& body() const { return body_; }
  const std::optional<Json>& error() const { return error_; }
  const std::optional<std::int64_t>& timestamp_ms() const { return timestamp_ms_; }

  std::string repr() const { return "OpenedResponse(<redacted>)"; }
  bool operator==(const OpenedResponse&) const = default;

 private:
  std::optional<Json> body_;
  std::optional<Json> error_;
  std::optional<std::int64_t> timestamp_ms_;
};

std::ostream& operator<<(std::ostream& out, const OpenedResponse& response);

}  // namespace kovra
