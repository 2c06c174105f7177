#pragma once
// What the backend sends back when it does not answer with a body, turned
// into the client's error vocabulary: unsealed gateway pages, the refusal
// object of a sealed answer, and the quota schema an answer reports.
//
// Nothing here keeps state or takes a lock; the client pins the schema
// itself. No server text reaches an error unless a validated policy
// carries it.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/domain/errors.h"
#include "app/domain/json.h"
#include "app/platform/http_headers.h"

namespace kovra {

// The quota schema the client asks for; an answer announces it by carrying
// "schema_version" 3.
inline constexpr std::int64_t APPLICATION_SCHEMA_VERSION = 3;

// The codes a backend refusal may name; every other code, also a valid
// client code such as PROTOCOL_ERROR, makes the refusal a ProtocolError.
const std::set<ErrorCode>& remote_error_codes();

// An unsealed answer of a gateway in front of the backend (status 502, 503,
// 504 or 524, none of the envelope headers, no envelope member in a JSON
// object body) raises GATEWAY_UNAVAILABLE (502, 503) or GATEWAY_TIMEOUT
// (504, 524). Every other answer passes, to be judged by the envelope
// reader. A body refused only for nesting too deeply raises ProtocolError.
void raise_if_plain_gateway_failure(int status_code, const HttpHeaders& headers, std::string_view raw);

// The quota schema an opened body or refusal object reports: 2 when it has
// no "schema_version" (or null), 3 for the integer 3. Anything else, and a
// payload that is not an object, raises ProtocolError.
int reported_quota_schema(const Json& payload);

// What the request of one exchange asked for, which decides what its
// refusal may carry.
struct RemoteErrorContext {
  // The schema reported by this answer (quota operations), else none.
  std::optional<int> schema_version;
  bool scheduling_requested = false;
  bool policy_requested = false;
  // The envelope request id, which a policy's diagnostic id must repeat.
  std::string request_id;
};

// Raises the ClientError that the refusal object `error` names, with its
// scheduling advice and server policy where the request asked for them, or
// ProtocolError for any malformed, unknown or unasked-for part.
[[noreturn]] void raise_remote_error(const Json& error, const RemoteErrorContext& context);

}  // namespace kovra
