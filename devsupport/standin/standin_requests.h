#pragma once
// How the stand-in service reads the body of a sealed request: each
// operation takes exactly its own members, each of its own type, and the
// members that the client adds by its own rules (error-policy, scheduling and
// schema requests) only where they belong. A body that breaks this is not
// taken at all: RequestRefusal names the first fault.

#include <optional>
#include <string>
#include <string_view>

#include "app/domain/json.h"

namespace kovra::devsupport::standin {

// What a request asked for besides its operation.
struct RequestTraits {
  bool schema_3_requested = false;    // "schema_version" 3
  bool policy_requested = false;      // "error_policy_version" 1
  bool scheduling_requested = false;  // "scheduling_version" 2
  std::optional<std::string> session_token;
};

// The operation posted to `path`: "login", "logout", "web_session",
// "bootstrap", "analyze", "resume", "release" or "transfer_exchange".
std::optional<std::string> operation_of_path(std::string_view path);
bool is_quota_operation(std::string_view operation);

// Checks `body` as the body of `operation` sealed under
// `envelope_request_id`; throws RequestRefusal.
RequestTraits check_request_body(std::string_view operation, const Json& body, std::string_view envelope_request_id);

}  // namespace kovra::devsupport::standin
