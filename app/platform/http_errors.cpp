/*
 * Builds a transport error's fixed text from its kind, and counts the four limit kinds as
 * timeouts.
 */
#include "app/platform/http_errors.h"

namespace kovra {

HttpTransportError::HttpTransportError(HttpFailureKind kind)
    : std::runtime_error("HTTP transport failure: " + std::string(to_text(kind))), kind_(kind) {}

bool HttpTransportError::is_timeout() const {
  switch (kind_) {
    case HttpFailureKind::CONNECT_TIMEOUT:
    case HttpFailureKind::READ_TIMEOUT:
    case HttpFailureKind::WRITE_TIMEOUT:
    case HttpFailureKind::POOL_TIMEOUT:
      return true;
    // CANCELLED and every other kind count as no timeout.
    default:
      return false;
  }
}

}  // namespace kovra
