#pragma once
// What one HTTP exchange asks for: the request and its time limits.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/domain/bytes.h"
#include "app/platform/http_headers.h"

namespace kovra {

// The four time limits of an exchange. `read` and `write` are inactivity
// limits: the longest wait for the next bytes of the answer, or for the
// socket to take the next bytes of the request.
struct HttpTimeouts {
  std::chrono::milliseconds connect{30000};  // name lookup, TCP and TLS handshake
  std::chrono::milliseconds read{30000};
  std::chrono::milliseconds write{30000};
  std::chrono::milliseconds pool{30000};  // waiting for a free pooled connection
  // A sender that trickles never runs into the inactivity limits: an
  // exchange that moves fewer than `floor_bytes` bytes (request and answer,
  // header lines included) over a whole `floor_window` (the read limit when
  // none) fails as a read timeout (a write timeout while the request is
  // still being sent). 0 bytes turns the floor off.
  std::optional<std::chrono::milliseconds> floor_window;
  std::uint64_t floor_bytes = 1024;

  static HttpTimeouts all(std::chrono::milliseconds limit) { return {limit, limit, limit, limit}; }
};

// The address of the connected peer: an IPv4 or IPv6 address text (IPv6
// without brackets) and the port.
struct PeerAddress {
  std::string address;
  int port = 0;
  bool operator==(const PeerAddress&) const = default;
};

struct HttpRequest {
  // An HTTP token in upper case: GET, HEAD, POST, PUT, DELETE, ...
  std::string method = "GET";
  // An https URL; its host name is the TLS server name, the name the
  // certificate is checked against and the Host header.
  std::string url;
  HttpHeaders headers;
  // Sent whole, with its length in Content-Length, for any method but GET and
  // HEAD (which refuse a body). A POST always carries Content-Length, even 0.
  Bytes body;
  // When set, the connection goes to this IPv4 or IPv6 address (text without
  // brackets) and the URL's port, and the client never resolves the URL's
  // host; TLS still presents and verifies the URL's host name.
  std::optional<std::string> pinned_address;
  // Time limits of this exchange in place of the client's.
  std::optional<HttpTimeouts> timeouts;
  // Polled at least every 50 ms while the exchange waits on the network
  // (sending, waiting for the answer, reading the body); returning true ends
  // the exchange with HttpFailureKind::CANCELLED. Called on the thread that
  // drives the exchange.
  std::function<bool()> cancel_requested;
};

}  // namespace kovra
