#pragma once
// Failures of the HTTP client. None of them carries a library message or a
// URL: their texts are fixed, so they can be logged or chained freely.

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "app/domain/enum_text.h"

namespace kovra {

// Why an exchange failed below the HTTP answer.
enum class HttpFailureKind {
  NAME_RESOLUTION,           // the host name could not be resolved
  CONNECT_FAILED,            // the connection was refused or the host is unreachable
  CONNECT_TIMEOUT,           // no connection (TCP and TLS handshake) within the connect limit
  WRITE_TIMEOUT,             // the request could not be sent within the write limit
  READ_TIMEOUT,              // no answer bytes arrived within the read limit
  POOL_TIMEOUT,              // no pooled connection became free within the pool limit
  TLS_HANDSHAKE,             // the TLS handshake failed (no common version or cipher, alert)
  CERTIFICATE_VERIFICATION,  // the peer's certificate is untrusted or names another host
  TLS_CONFIGURATION,         // the local TLS settings are unusable (CA bundle unreadable)
  CONNECTION_CLOSED,         // the connection was closed or reset before the answer ended
  PROTOCOL,                  // the server's HTTP was malformed
  CONTENT_DECODING,          // a gzip, deflate or zstd body could not be decoded
  UNSUPPORTED_URL,           // not an https URL the client can request
  CANCELLED,                 // the caller's cancel check stopped the exchange
  OTHER,                     // any other failure of the transport
};

template <>
struct EnumTraits<HttpFailureKind> {
  static constexpr std::string_view name = "HttpFailureKind";
  static constexpr std::array<std::pair<HttpFailureKind, std::string_view>, 15> values{{
      {HttpFailureKind::NAME_RESOLUTION, "name_resolution"},
      {HttpFailureKind::CONNECT_FAILED, "connect_failed"},
      {HttpFailureKind::CONNECT_TIMEOUT, "connect_timeout"},
      {HttpFailureKind::WRITE_TIMEOUT, "write_timeout"},
      {HttpFailureKind::READ_TIMEOUT, "read_timeout"},
      {HttpFailureKind::POOL_TIMEOUT, "pool_timeout"},
      {HttpFailureKind::TLS_HANDSHAKE, "tls_handshake"},
      {HttpFailureKind::CERTIFICATE_VERIFICATION, "certificate_verification"},
      {HttpFailureKind::TLS_CONFIGURATION, "tls_configuration"},
      {HttpFailureKind::CONNECTION_CLOSED, "connection_closed"},
      {HttpFailureKind::PROTOCOL, "protocol"},
      {HttpFailureKind::CONTENT_DECODING, "content_decoding"},
      {HttpFailureKind::UNSUPPORTED_URL, "unsupported_url"},
      {HttpFailureKind::CANCELLED, "cancelled"},
      {HttpFailureKind::OTHER, "other"},
  }};
};

// A transport failure: the request may or may not have reached the server,
// and no usable answer came back. Its text is "HTTP transport failure: "
// followed by the kind's value text.
class HttpTransportError : public std::runtime_error {
 public:
  explicit HttpTransportError(HttpFailureKind kind);
  HttpFailureKind kind() const { return kind_; }
  // One of the four time limits ran out.
  bool is_timeout() const;

 private:
  HttpFailureKind kind_;
};

// An answer body grew past the limit a caller gave to HttpResponse::read_all.
class HttpBodyTooLarge : public std::runtime_error {
 public:
  HttpBodyTooLarge() : std::runtime_error("HTTP answer body exceeds the limit") {}
};

// The client was closed and refuses to send. Deliberately not a transport
// failure: it is a mistake of the caller, not of the network.
class HttpClientClosed : public std::logic_error {
 public:
  HttpClientClosed() : std::logic_error("HTTP client is closed") {}
};

}  // namespace kovra
