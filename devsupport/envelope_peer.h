#pragma once
// The service's side of the version-3 envelope, written on its own from the
// wire format (its own associated-data encoder, Base64, HKDF, canonical
// digest), so that a fault in the client's sealing cannot cancel out against
// the same fault in the opening. The local stand-in service uses it too.
//
// open_request checks a sealed request as the service does and throws
// PeerRefusal naming the first failed check; seal_answer seals whatever
// answer a test describes, correct or deliberately broken.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/api/v3_envelope.h"
#include "app/domain/bytes.h"
#include "app/domain/json.h"
#include "devsupport/test_keys.h"

namespace kovra::devsupport {

class PeerRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One request as the service opened it.
struct PeerRequest {
  std::string key_id;
  std::string request_id;
  std::string path;  // where it was posted
  std::int64_t timestamp_ms = 0;
  Bytes master_key;
  Bytes salt;
  Bytes request_nonce;
  Bytes request_key;
  Bytes response_key;
  Bytes aad;
  std::string plaintext_bytes;  // as decrypted
  Json plaintext;               // the eleven members
  const Json& body() const { return plaintext.at("body"); }
  std::string operation() const { return plaintext.at("operation").get<std::string>(); }
};

// One answer to seal; answer_to fills every field as a correct service
// would, and a test changes what it wants to break.
struct PeerAnswer {
  int status_code = 200;
  std::int64_t timestamp_ms = 0;
  Json plaintext;  // the eleven members
  // Sealed instead of the serialised plaintext when set (for documents that
  // a JSON library would not write, such as repeated names).
  std::optional<std::string> plaintext_bytes;
  Bytes nonce;          // 12 fresh random bytes
  HttpHeaders headers;  // X-Encrypted, X-Key-Id, X-Request-Id, X-Timestamp-Ms, Content-Type
  // Associated data: the answer's own status and time unless overridden.
  std::optional<int> aad_status_code;
  std::optional<std::int64_t> aad_timestamp_ms;
  // Encrypt under this key instead of the request's response key.
  std::optional<Bytes> key;
};

struct SealedAnswer {
  HttpHeaders headers;
  Json wire;        // "nonce", "ciphertext", "tag"
  std::string raw;  // the wire object as the HTTP body
};

// Lower-level steps, exposed for tests that check single fields.
Bytes peer_aad(std::string_view direction, std::string_view key_id, std::string_view request_id,
               std::string_view method, std::string_view path, std::int64_t timestamp_ms, int status_code);
Bytes peer_hkdf(const Bytes& master_key, const Bytes& salt, std::string_view info);
std::string peer_canonical(const Json& value);  // sorted members, compact
Bytes peer_base64_decode(std::string_view text);
std::string peer_base64_encode(const Bytes& bytes);
Bytes peer_gcm_decrypt(const Bytes& key, const Bytes& nonce, const Bytes& ciphertext, const Bytes& tag,
                       const Bytes& aad);

class EnvelopePeer {
 public:
  // The service's private keys by key id.
  explicit EnvelopePeer(std::map<std::string, KeyPair> private_keys);

  // `path` is the URL path the request was posted to.
  PeerRequest open_request(std::string_view path, const HttpHeaders& headers, std::string_view raw_body) const;
  PeerRequest open_request(std::string_view path, const SealedV3Request& sealed) const;

  // A correct answer carrying `payload` as "body" (status 200-299) or
  // "error" (any other status).
  PeerAnswer answer_to(const PeerRequest& request, int status_code, Json payload, std::int64_t timestamp_ms) const;
  SealedAnswer seal_answer(const PeerRequest& request, const PeerAnswer& answer) const;

 private:
  std::map<std::string, KeyPair> private_keys_;
};

}  // namespace kovra::devsupport
