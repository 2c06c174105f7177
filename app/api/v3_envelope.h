#pragma once
// The version-3 envelope: every backend request body is written as canonical
// JSON, encrypted with AES-256-GCM under a key derived by HKDF-SHA-256 from a
// fresh random master key, and the master key is wrapped for the service's
// current RSA public key with RSA-OAEP. The service seals its answer under a
// second key derived from the same master key; the answer is opened only
// against the exchange of the very request it answers.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/envelope.h"
#include "app/platform/crypto.h"
#include "app/api/public_key_ring.h"
#include "app/domain/bytes.h"
#include "app/domain/json.h"
#include "app/platform/http_headers.h"

namespace kovra {

namespace v3_envelope {

inline constexpr std::string_view PRODUCT_CODE = "rudadazivuzireduv";
inline constexpr std::int64_t PROTOCOL_VERSION = 3;
inline constexpr std::int64_t REQUEST_STATUS_CODE = 0;
inline constexpr std::int64_t DEFAULT_MAX_CLOCK_SKEW_MS = 60000;
inline constexpr std::int64_t DEFAULT_MAX_WIRE_BYTES = 2097152;
inline constexpr std::int64_t MIN_WIRE_BYTES = 1024;
inline constexpr int MIN_RSA_BITS = 3072;
// HKDF info of the request and response keys.
inline constexpr std::string_view REQUEST_INFO = "tobvyrmszaquelfni:x8:pacuvog";
inline constexpr std::string_view RESPONSE_INFO = "tobvyrmszaquelfni:x8:gitmalyd";

// Whole-text patterns.
inline constexpr std::string_view KEY_ID_PATTERN = "[A-Za-z0-9_-]{1,64}";
inline constexpr std::string_view OPERATION_PATTERN = "[a-z][a-z0-9_]{0,63}";
inline constexpr std::string_view PATH_PATTERN = "/api/downloader/v1/[a-z][a-z0-9_/-]{0,127}";

// True for a key id the envelope can carry (settings check theirs the same way).
bool is_key_id(std::string_view value);

}  // namespace v3_envelope

// Milliseconds since the Unix epoch. Called from every thread that seals or
// opens, so it must be safe to call from any of them.
using MillisecondClock = std::function<std::int64_t()>;

// The wall clock in whole milliseconds (nanoseconds divided down, floored).
std::int64_t system_clock_ms();

// The state of one sealed request against which its one answer is opened.
// Holds the response key, so it neither prints nor copies; only the answer
// opening changes it (each accepted answer nonce is remembered).
class V3EnvelopeExchange {
 public:
  struct Fields {
    SecureBytes response_key;
    Bytes request_nonce;
    MillisecondClock clock_ms;
    std::int64_t max_clock_skew_ms = 0;
    std::string key_id;
    std::string operation;
    std::string request_id;
    std::string request_digest;
    std::string method;
    std::string path;
  };

  // Stores the fields as given, without checks.
  explicit V3EnvelopeExchange(Fields fields) : fields_(std::move(fields)) {}
  V3EnvelopeExchange(V3EnvelopeExchange&&) noexcept = default;
  V3EnvelopeExchange& operator=(V3EnvelopeExchange&&) noexcept = default;
  V3EnvelopeExchange(const V3EnvelopeExchange&) = delete;
  V3EnvelopeExchange& operator=(const V3EnvelopeExchange&) = delete;

  const std::string& key_id() const { return fields_.key_id; }
  const std::string& operation() const { return fields_.operation; }
  const std::string& request_id() const { return fields_.request_id; }
  const std::string& request_digest() const { return fields_.request_digest; }
  const std::string& method() const { return fields_.method; }
  const std::string& path() const { return fields_.path; }

  std::string repr() const { return "V3EnvelopeExchange(<redacted>)"; }

 private:
  friend class V3EnvelopeCodec;
  Fields fields_;
  std::set<Bytes> seen_response_nonces_;
};

// The result of sealing one request: the headers and the wire object to post
// (as canonical JSON), and the exchange to open its answer with.
class SealedV3Request {
 public:
  SealedV3Request(HttpHeaders headers, Json wire_body, V3EnvelopeExchange exchange)
      : headers_(std::move(headers)), wire_body_(std::move(wire_body)), exchange_(std::move(exchange)) {}

  const HttpHeaders& headers() const { return headers_; }
  const Json& wire_body() const { return wire_body_; }
  V3EnvelopeExchange& exchange() { return exchange_; }
  const V3EnvelopeExchange& exchange() const { return exchange_; }

  std::string repr() const { return "SealedV3Request(<redacted>)"; }

 private:
  HttpHeaders headers_;
  Json wire_body_;
  V3EnvelopeExchange exchange_;
};

std::ostream& operator<<(std::ostream& out, const V3EnvelopeExchange& exchange);
std::ostream& operator<<(std::ostream& out, const SealedV3Request& sealed);

// What one request seals.
struct V3Request {
  std::string_view operation;
  std::string_view method;
  std::string_view path;
  std::string_view request_id;
  const Json& body;
};

class V3EnvelopeCodec {
 public:
  struct Options {
    std::string current_key_id;
    MillisecondClock clock_ms;  // the wall clock when empty
    std::int64_t max_clock_skew_ms = v3_envelope::DEFAULT_MAX_CLOCK_SKEW_MS;
    std::int64_t max_wire_bytes = v3_envelope::DEFAULT_MAX_WIRE_BYTES;
  };

  // Checks the ring once: one or two distinct RSA keys of at least 3072
  // bits under valid ids, the current key among them; raises
  // ConfigurationError on any fault.
  V3EnvelopeCodec(const PublicKeyRing& public_keys, Options options);

  // Seals one POST; raises ProtocolError on any fault, before anything
  // random is drawn when an argument is refused.
  SealedV3Request seal_request(const V3Request& request) const;

  // The wire object of an answer body: an object of exactly "nonce", "tag"
  // and "ciphertext", at most twice the wire cap. Raises ProtocolError.
  Json parse_response_wire(std::string_view raw) const;

  // Checks the answer's status, headers, time and nonce against `exchange`,
  // decrypts it and checks that its plaintext repeats the request. Raises
  // ProtocolError for every refusal and then leaves `exchange` unchanged.
  OpenedResponse open_response(V3EnvelopeExchange& exchange, int status_code, const HttpHeaders& headers,
                               const Json& wire_body) const;

  const std::string& current_key_id() const { return current_key_id_; }
  std::int64_t max_wire_bytes() const { return max_wire_bytes_; }

 private:
  std::vector<std::pair<std::string, crypto::PublicKey>> public_keys_;
  crypto::PublicKey current_key_;
  std::string current_key_id_;
  MillisecondClock clock_ms_;
  std::int64_t max_clock_skew_ms_;
  std::int64_t max_wire_bytes_;
};

}  // namespace kovra
