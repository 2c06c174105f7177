#pragma once
// The operations of the sealed backend API and the path each one posts to.
// The operation name and the path are both sealed into the envelope, so the
// name keeps its underscores where the path uses hyphens.

#include <array>
#include <string_view>

#include "app/domain/errors.h"

namespace kovra {

enum class ApiOperation { LOGIN, LOGOUT, WEB_SESSION, BOOTSTRAP, ANALYZE, RESUME, RELEASE, TRANSFER_EXCHANGE };

struct ApiEndpoint {
  ApiOperation operation;
  std::string_view name;
  std::string_view path;  // relative to the settings' base address
};

inline constexpr std::array<ApiEndpoint, 8> API_ENDPOINTS{{
    {ApiOperation::LOGIN, "login", "/api/downloader/v1/login"},
    {ApiOperation::LOGOUT, "logout", "/api/downloader/v1/logout"},
    {ApiOperation::WEB_SESSION, "web_session", "/api/downloader/v1/web-session-ticket"},
    {ApiOperation::BOOTSTRAP, "bootstrap", "/api/downloader/v1/bootstrap"},
    {ApiOperation::ANALYZE, "analyze", "/api/downloader/v1/analyze"},
    {ApiOperation::RESUME, "resume", "/api/downloader/v1/resume"},
    {ApiOperation::RELEASE, "release", "/api/downloader/v1/release"},
    {ApiOperation::TRANSFER_EXCHANGE, "transfer_exchange", "/api/downloader/v1/transfer-exchange"},
}};

// The endpoint of an operation; a value that names no operation (one cast
// from an integer) is refused with ProtocolError, so nothing is sealed for it.
inline const ApiEndpoint& api_endpoint(ApiOperation operation) {
  for (const ApiEndpoint& endpoint : API_ENDPOINTS) {
    if (endpoint.operation == operation) return endpoint;
  }
  throw ProtocolError();
}

// Operations whose answers report quota figures, and so follow the quota schema.
constexpr bool is_quota_operation(ApiOperation operation) {
  return operation == ApiOperation::BOOTSTRAP || operation == ApiOperation::ANALYZE ||
         operation == ApiOperation::RESUME || operation == ApiOperation::RELEASE;
}

}  // namespace kovra
