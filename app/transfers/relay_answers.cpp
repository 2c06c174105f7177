/*
 * Maps the relay endpoint's refused answers to TransferFailure kinds and checks the resource
 * binding it declares. raise_relay_error reads a bounded error body with read_error_body and
 * extracts a lone code with error_code_of. It accepts that code only when RELAY_ERROR_CODES pairs
 * it with the answer's status. Every failure goes through fail, which always keeps the partial.
 */
#include "app/transfers/relay_answers.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "app/domain/json.h"
#include "app/domain/text.h"
#include "app/transfers/response_checks.h"
#include "app/transfers/transfer_failure.h"

namespace kovra::transfers {
namespace {

// The codes the relay may send with each status.
constexpr std::array<std::pair<int, std::string_view>, 6> RELAY_ERROR_CODES{{
    {400, "INVALID_REQUEST"},
    {401, "AUTH_REQUIRED"},
    {403, "ACCOUNT_DISABLED"},
    {410, "RELAY_TOKEN_EXPIRED"},
    {424, "RESOURCE_UNAVAILABLE"},
    {429, "ANALYSIS_BUSY"},
}};

// Forces preserve_partial on whatever flags the caller passes, so no relay failure discards the
// partial.
[[noreturn]] void fail(TransferFailureKind kind, TransferFailureFlags flags = {}) {
  flags.preserve_partial = true;
  throw TransferFailure(kind, flags);
}

// A declared length of digits only that does not pass the error body limit.
bool is_acceptable_length(const std::string& value) {
  if (value.empty()) return false;
  std::size_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    // Saturates at one past the limit, so a long run of digits cannot overflow; e.g. "99999999999"
    // stays at 1025 and is refused, while "1024" passes.
    length = std::min<std::size_t>(length * 10 + static_cast<std::size_t>(c - '0'), MAX_RELAY_ERROR_BODY_BYTES + 1);
  }
  return length <= MAX_RELAY_ERROR_BODY_BYTES;
}

// The error body, when its headers allow one and it stays within the limit.
std::optional<std::string> read_error_body(HttpResponse& response) {
  const auto& headers = response.headers();
  // A missing Content-Length counts as "0" and passes. The body is then read until an empty chunk,
  // and only the bytes actually read are held to the limit.
  const std::string length = header_value_or(headers, "Content-Length", "0");
  const std::string encoding = header_value_or(headers, "Content-Encoding", "identity");
  if (text::ascii_lower(encoding) != "identity" || !is_acceptable_length(length)) return std::nullopt;
  std::string body;
  while (true) {
    const auto piece = response.read_chunk(MAX_RELAY_ERROR_BODY_BYTES + 1);
    if (piece.empty()) return body;
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    if (body.size() > MAX_RELAY_ERROR_BODY_BYTES) return std::nullopt;
  }
}

// The "code" of a body that is exactly {"code": "<text>"}.
std::optional<std::string> error_code_of(const std::string& body) {
  try {
    // The strict reader refuses a repeated "code" member at any depth.
    const Json document = json::parse_strict(body);
    if (!document.is_object() || !json::has_exact_members(document, {"code"}) || !document["code"].is_string()) {
      return std::nullopt;
    }
    return document["code"].get<std::string>();
  } catch (const InvalidValue&) {
    return std::nullopt;
  }
}

}  // namespace

void raise_relay_error(HttpResponse& response) {
  const int status = response.status();
  if (status == 502 || status == 503 || status == 504) fail(TransferFailureKind::TRANSIENT);

  const auto body = read_error_body(response);
  const auto code = body ? error_code_of(*body) : std::nullopt;
  // Code and status must match as a pair; e.g. "ANALYSIS_BUSY" with status 400 is not accepted and
  // becomes UNSAFE.
  const bool accepted = code && std::any_of(RELAY_ERROR_CODES.begin(), RELAY_ERROR_CODES.end(), [&](const auto& entry) {
                          return entry.first == status && entry.second == *code;
                        });
  if (!accepted) fail(TransferFailureKind::UNSAFE);

  if (*code == "ACCOUNT_DISABLED" || *code == "AUTH_REQUIRED") {
    fail(TransferFailureKind::AUTHORIZATION, {.account_error = from_text<ErrorCode>(*code)});
  }
  if (*code == "RELAY_TOKEN_EXPIRED") fail(TransferFailureKind::AUTHORIZATION, {.relay_token_expired = true});
  if (*code == "RESOURCE_UNAVAILABLE") {
    fail(TransferFailureKind::UNAVAILABLE, {.media_reason = MediaFailureReason::UNAVAILABLE});
  }
  if (*code == "ANALYSIS_BUSY") fail(TransferFailureKind::TRANSIENT);
  // An accepted INVALID_REQUEST reaches this line and so also ends as UNSAFE.
  fail(TransferFailureKind::UNSAFE);
}

std::string relay_resource_binding(const HttpResponse& response) {
  // A missing header yields the empty text, which the 64-digit test refuses.
  const std::string binding = header_value(response.headers(), RELAY_RESOURCE_BINDING_HEADER);
  if (!text::is_lower_hex(binding, 64)) fail(TransferFailureKind::UNSAFE);
  return binding;
}

}  // namespace kovra::transfers
