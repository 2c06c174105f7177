#pragma once
// The engine's side of the relay endpoint's small protocol: the failure that
// a refused relay answer stands for, and the resource binding that a served
// relay answer declares.

#include <string>

#include "app/platform/http_response.h"

namespace kovra::transfers {

// The header in which the relay names the resource it serves.
inline constexpr std::string_view RELAY_RESOURCE_BINDING_HEADER = "X-Kovra-Relay-Resource-Binding";

// Largest relay error body read.
inline constexpr std::size_t MAX_RELAY_ERROR_BODY_BYTES = 1024;

// Turns a relay answer whose status is not 200, 206 or 416 into its
// TransferFailure, always with the partial kept: 502-504 are TRANSIENT
// without reading the body; otherwise the body must be an unencoded JSON
// object of at most 1024 bytes holding only a "code" text that the relay
// may send with that status (401 AUTH_REQUIRED, 403 ACCOUNT_DISABLED, 410
// RELAY_TOKEN_EXPIRED, 424 RESOURCE_UNAVAILABLE, 429 ANALYSIS_BUSY, 400
// INVALID_REQUEST); anything else is UNSAFE. Failures of the HTTP client
// while the body is read pass unchanged. Leaves the answer open.
[[noreturn]] void raise_relay_error(HttpResponse& response);

// The binding header's value when it is exactly 64 lower-case hexadecimal
// digits; otherwise TransferFailure(UNSAFE) with the partial kept.
std::string relay_resource_binding(const HttpResponse& response);

}  // namespace kovra::transfers
