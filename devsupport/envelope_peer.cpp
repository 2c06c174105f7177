/*
 * Opens and seals version-3 envelopes from the service's side with OpenSSL. open_request takes a
 * request through a fixed series of checks: the headers, the four-member wire object, an RSA-OAEP
 * unwrap of a 32-byte master key, and an HKDF-SHA256 derivation of separate request and response
 * keys from that key and the wire salt. It then runs AES-256-GCM decryption bound to associated
 * data from peer_aad, followed by checks on the eleven-member canonical plaintext. answer_to
 * builds a correct answer from the opened request, and seal_answer encrypts it with the response
 * key unless a PeerAnswer override replaces an input. Every failure throws PeerRefusal naming the
 * failed check.
 */
#include "devsupport/envelope_peer.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>

namespace kovra::devsupport {
namespace {

// Second associated-data field; open_request also requires the plaintext's product_code member to
// equal it.
constexpr std::string_view PRODUCT = "rudadazivuzireduv";
// Two HKDF info values, so one master key and salt yield distinct request and response keys.
constexpr std::string_view REQUEST_KEY_INFO = "tobvyrmszaquelfni:x8:pacuvog";
constexpr std::string_view RESPONSE_KEY_INFO = "tobvyrmszaquelfni:x8:gitmalyd";

// The OpenSSL error queue is cleared so errors left by a failed check are not read by a later
// OpenSSL call on this thread.
[[noreturn]] void refuse(const std::string& what) {
  ERR_clear_error();
  throw PeerRefusal(what);
}

// Every OpenSSL call and wire check goes through here, so `what` is the text PeerRefusal carries
// for the first check that failed.
void check(bool ok, const std::string& what) {
  if (!ok) refuse(what);
}

Bytes sha256_of(std::string_view data) {
  Bytes digest(32);
  unsigned int size = 0;
  check(EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) == 1, "SHA-256");
  return digest;
}

// Lower-case hex with two characters per byte, high nibble first: byte 0xA3 becomes "a3", and an
// empty input gives "".
std::string hex(const Bytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Uses OAEP padding with SHA-256 for both the OAEP digest and MGF1. The first decrypt call has a
// null output and only reports an upper bound on the size. The second call writes the plaintext
// and its exact length, so out is shrunk to that length.
Bytes rsa_oaep_decrypt(const KeyPair& key, const Bytes& wrapped) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                  EVP_PKEY_CTX_free);
  // OSSL_PARAM_construct_utf8_string takes a non-const char*, so the digest name is a writable
  // array instead of a literal.
  char sha256[] = "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_PAD_MODE, const_cast<char*>(OSSL_PKEY_RSA_PAD_MODE_OAEP),
                                       0),
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_OAEP_DIGEST, sha256, 0),
      OSSL_PARAM_construct_utf8_string(OSSL_ASYM_CIPHER_PARAM_MGF1_DIGEST, sha256, 0),
      OSSL_PARAM_construct_end(),
  };
  check(ctx && EVP_PKEY_decrypt_init_ex(ctx.get(), params) == 1, "RSA-OAEP set-up");
  std::size_t size = 0;
  check(EVP_PKEY_decrypt(ctx.get(), nullptr, &size, wrapped.data(), wrapped.size()) == 1, "RSA-OAEP size");
  Bytes out(size);
  check(EVP_PKEY_decrypt(ctx.get(), out.data(), &size, wrapped.data(), wrapped.size()) == 1, "RSA-OAEP unwrap");
  out.resize(size);
  return out;
}

// Returns the AES-256-GCM ciphertext and writes the 16-byte tag into `tag`. The first init call
// binds the cipher and the IV length taken from nonce.size(). The second init call gives the key
// and nonce, because GCM needs the IV length fixed before the nonce arrives.
Bytes gcm_encrypt(const Bytes& key, const Bytes& nonce, std::string_view plaintext, const Bytes& aad, Bytes& tag) {
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr),
                                                                 EVP_CIPHER_free);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::size_t nonce_size = nonce.size();
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &nonce_size),
                               OSSL_PARAM_construct_end()};
  check(cipher && ctx && EVP_EncryptInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, params) == 1 &&
            EVP_EncryptInit_ex2(ctx.get(), nullptr, key.data(), nonce.data(), nullptr) == 1,
        "GCM set-up");
  int size = 0;
  // Passing AAD with a null output authenticates it without producing ciphertext; it has to come
  // before any plaintext.
  check(EVP_EncryptUpdate(ctx.get(), nullptr, &size, aad.data(), static_cast<int>(aad.size())) == 1, "GCM AAD");
  // GCM output is as long as its input; the extra 16 bytes are headroom that the resize below
  // trims away.
  Bytes out(plaintext.size() + 16);
  check(EVP_EncryptUpdate(ctx.get(), out.data(), &size, reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) == 1,
        "GCM encrypt");
  int final_size = 0;
  check(EVP_EncryptFinal_ex(ctx.get(), out.data() + size, &final_size) == 1, "GCM final");
  out.resize(static_cast<std::size_t>(size + final_size));
  // The tag can only be read once EVP_EncryptFinal_ex has run.
  tag.assign(16, 0);
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) == 1, "GCM tag");
  return out;
}

// Writes a 4-byte big-endian length followed by the raw bytes, so a field's content can never move
// a boundary: "ab" becomes 00 00 00 02 61 62.
void append_field(Bytes& out, std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  const std::uint8_t length[4] = {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                  static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  out.insert(out.end(), length, length + 4);
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

// Builds nine length-prefixed fields in a fixed order: version "3", product code, key id, request
// id, method, path, decimal timestamp, decimal status and direction. Both directions use this
// layout. Because the direction field differs, a request's AAD never equals a response's AAD with
// the same other fields.
Bytes peer_aad(std::string_view direction, std::string_view key_id, std::string_view request_id,
               std::string_view method, std::string_view path, std::int64_t timestamp_ms, int status_code) {
  Bytes out;
  append_field(out, "3");
  append_field(out, PRODUCT);
  append_field(out, key_id);
  append_field(out, request_id);
  append_field(out, method);
  append_field(out, path);
  append_field(out, std::to_string(timestamp_ms));
  append_field(out, std::to_string(status_code));
  append_field(out, direction);
  return out;
}

// Runs HKDF-SHA256, extract then expand, and derives exactly 32 bytes, the AES-256 key length; any
// other derived size is refused.
Bytes peer_hkdf(const Bytes& master_key, const Bytes& salt, std::string_view info) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  EVP_PKEY_CTX_free);
  check(ctx && EVP_PKEY_derive_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), master_key.data(), static_cast<int>(master_key.size())) == 1 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                        static_cast<int>(info.size())) == 1,
        "HKDF set-up");
  Bytes out(32);
  std::size_t size = out.size();
  check(EVP_PKEY_derive(ctx.get(), out.data(), &size) == 1 && size == 32, "HKDF");
  return out;
}

// Re-parsing the dump gives a fresh value whose dump is the text compared byte for byte with the
// decrypted plaintext in open_request.
std::string peer_canonical(const Json& value) {
  // nlohmann::json keeps members in a std::map, whose byte order is the code
  // point order of UTF-8, and writes "," and ":" without spaces, non-ASCII
  // as is and controls as lower-case \u00xx.
  return nlohmann::json::parse(value.dump()).dump();
}

// Decodes padded Base64 whose length is a multiple of 4. EVP_DecodeBlock counts the zero bytes
// behind padding in its result, so one byte is dropped per trailing '='. For example, "QQ=="
// decodes to 3 bytes, and the two '=' leave 1. Empty text gives an empty result.
Bytes peer_base64_decode(std::string_view text) {
  check(text.size() % 4 == 0, "Base64 length");
  Bytes out(text.size() / 4 * 3);
  const int size =
      EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  check(size >= 0, "Base64 text");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  out.resize(static_cast<std::size_t>(size) - padding);
  return out;
}

// The buffer holds 4 characters for each started 3-byte group plus the NUL that EVP_EncodeBlock
// writes. For 1 byte that is 5 characters, and the resize to the returned 4 drops the NUL.
std::string peer_base64_encode(const Bytes& bytes) {
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int size =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(size));
  return out;
}

// The tag is set after all ciphertext and is verified in EVP_DecryptFinal_ex; any change to key,
// nonce, AAD, ciphertext or tag makes that step refuse. The output length equals the ciphertext
// length because GCM emits no final bytes.
Bytes peer_gcm_decrypt(const Bytes& key, const Bytes& nonce, const Bytes& ciphertext, const Bytes& tag,
                       const Bytes& aad) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  check(ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1,
        "GCM set-up");
  int size = 0;
  check(EVP_DecryptUpdate(ctx.get(), nullptr, &size, aad.data(), static_cast<int>(aad.size())) == 1, "GCM AAD");
  Bytes out(ciphertext.size());
  check(EVP_DecryptUpdate(ctx.get(), out.data(), &size, ciphertext.data(), static_cast<int>(ciphertext.size())) == 1,
        "GCM decrypt");
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                            const_cast<std::uint8_t*>(tag.data())) == 1,
        "GCM tag set-up");
  int final_size = 0;
  check(EVP_DecryptFinal_ex(ctx.get(), out.data() + size, &final_size) == 1, "GCM tag does not verify");
  return out;
}

// Private keys are looked up by key id; open_request refuses any X-Key-Id that is not a key here.
EnvelopePeer::EnvelopePeer(std::map<std::string, KeyPair> private_keys) : private_keys_(std::move(private_keys)) {}

// Opens a sealed request from its headers and its serialised wire body, as they would arrive over
// HTTP.
PeerRequest EnvelopePeer::open_request(std::string_view path, const SealedV3Request& sealed) const {
  return open_request(path, sealed.headers(), sealed.wire_body().dump());
}

// The checks run in this order and the first failure throws, so the refusal names the earliest
// thing that is broken.
PeerRequest EnvelopePeer::open_request(std::string_view path, const HttpHeaders& headers,
                                       std::string_view raw_body) const {
  PeerRequest request;
  request.path = path;
  // Header values are compared exactly, so a request Content-Type carrying a charset parameter is
  // refused.
  check(headers.get("X-Encrypted") == "3", "X-Encrypted");
  check(headers.get("Content-Type") == "application/json", "Content-Type");
  const auto key_id = headers.get("X-Key-Id");
  check(key_id && private_keys_.contains(*key_id), "X-Key-Id");
  request.key_id = *key_id;
  const auto request_id = headers.get("X-Request-Id");
  check(request_id.has_value(), "X-Request-Id");
  request.request_id = *request_id;
  const auto timestamp = headers.get("X-Timestamp-Ms");
  // Only ASCII digits are accepted, with no sign or spaces. std::stoll can still throw its own
  // out_of_range for a digit string beyond int64.
  check(timestamp && !timestamp->empty() && timestamp->find_first_not_of("0123456789") == std::string::npos,
        "X-Timestamp-Ms");
  request.timestamp_ms = std::stoll(*timestamp);
  const auto session_key = headers.get("X-Session-Key");
  check(session_key.has_value(), "X-Session-Key");

  // Malformed JSON throws the JSON library's parse exception, not PeerRefusal.
  const nlohmann::json wire = nlohmann::json::parse(raw_body);
  // The object needs exactly these four members; one extra member is refused even when all four
  // are present.
  check(wire.is_object() && wire.size() == 4 && wire.contains("salt") && wire.contains("nonce") &&
            wire.contains("ciphertext") && wire.contains("tag"),
        "wire members");
  request.salt = peer_base64_decode(wire.at("salt").get<std::string>());
  request.request_nonce = peer_base64_decode(wire.at("nonce").get<std::string>());
  const Bytes ciphertext = peer_base64_decode(wire.at("ciphertext").get<std::string>());
  const Bytes tag = peer_base64_decode(wire.at("tag").get<std::string>());
  // The salt must be 32 bytes, the nonce 12 and the tag 16; the ciphertext may be any length.
  check(request.salt.size() == 32 && request.request_nonce.size() == 12 && tag.size() == 16, "wire sizes");

  // Unwraps the Base64 X-Session-Key header with the private key that X-Key-Id names.
  request.master_key = rsa_oaep_decrypt(private_keys_.at(request.key_id), peer_base64_decode(*session_key));
  check(request.master_key.size() == 32, "master key size");
  request.request_key = peer_hkdf(request.master_key, request.salt, REQUEST_KEY_INFO);
  // Both keys are derived now from the same master key and salt, so the response key is ready for
  // seal_answer.
  request.response_key = peer_hkdf(request.master_key, request.salt, RESPONSE_KEY_INFO);

  // A request's AAD fixes the method to "POST" and the status to 0. It also binds the header ids,
  // the posted path and the timestamp, so changing any of them makes the tag check fail.
  request.aad = peer_aad("request", request.key_id, request.request_id, "POST", request.path, request.timestamp_ms, 0);
  const Bytes plaintext = peer_gcm_decrypt(request.request_key, request.request_nonce, ciphertext, tag, request.aad);
  request.plaintext_bytes.assign(plaintext.begin(), plaintext.end());
  // The text is kept exactly as decrypted so the canonical-form check below can compare bytes
  // rather than values.
  request.plaintext = Json::parse(request.plaintext_bytes);

  const Json& document = request.plaintext;
  check(document.is_object() && document.size() == 11, "plaintext members");
  // Decrypted text must equal its own canonical re-serialisation, so reordered members, extra
  // whitespace or differently written escapes are refused.
  check(request.plaintext_bytes == peer_canonical(document), "plaintext is not canonical");
  // The integer check stops 3.0, which compares equal to 3, from passing.
  check(document.at("protocol") == 3 && document.at("protocol").is_number_integer(), "protocol");
  check(document.at("product_code") == PRODUCT, "product_code");
  check(document.at("key_id") == request.key_id, "key_id");
  check(document.at("request_id") == request.request_id, "request_id");
  check(document.at("method") == "POST", "method");
  check(document.at("path") == request.path, "path");
  // Each envelope value repeated in the plaintext must match the header value already bound into
  // the AAD.
  check(document.at("timestamp_ms") == request.timestamp_ms, "timestamp_ms");
  check(document.at("status_code") == 0 && document.at("status_code").is_number_integer(), "status_code");
  check(document.at("operation").is_string(), "operation");
  check(document.at("body").is_object(), "body");
  // request_digest must be the lower-case hex SHA-256 of the canonical form of body.
  check(document.at("request_digest") == hex(sha256_of(peer_canonical(document.at("body")))), "request_digest");
  return request;
}

// Copies eight members from the request plaintext, then adds the timestamp, the status and the
// payload, giving eleven members.
PeerAnswer EnvelopePeer::answer_to(const PeerRequest& request, int status_code, Json payload,
                                   std::int64_t timestamp_ms) const {
  PeerAnswer answer;
  answer.status_code = status_code;
  answer.timestamp_ms = timestamp_ms;
  answer.plaintext = Json::object();
  for (const char* name :
       {"protocol", "product_code", "key_id", "operation", "request_id", "request_digest", "method", "path"}) {
    answer.plaintext[name] = request.plaintext.at(name);
  }
  answer.plaintext["timestamp_ms"] = timestamp_ms;
  answer.plaintext["status_code"] = status_code;
  // A status from 200 to 299 puts the payload under "body" and any other status puts it under
  // "error": 204 counts as success, while 199 and 300 do not.
  answer.plaintext[status_code >= 200 && status_code <= 299 ? "body" : "error"] = std::move(payload);
  answer.nonce.assign(12, 0);
  // Each answer gets a fresh 12-byte random nonce.
  check(RAND_bytes(answer.nonce.data(), 12) == 1, "random nonce");
  // The answer's Content-Type carries a charset parameter, which open_request would refuse on a
  // request.
  answer.headers = {
      {"X-Encrypted", "3"},
      {"X-Key-Id", request.key_id},
      {"X-Request-Id", request.request_id},
      {"X-Timestamp-Ms", std::to_string(timestamp_ms)},
      {"Content-Type", "application/json; charset=utf-8"},
  };
  return answer;
}

// Each PeerAnswer override that is set replaces its input: plaintext_bytes replaces the serialised
// plaintext, aad_status_code and aad_timestamp_ms replace the answer's own values, and key
// replaces the request's response key. The direction is always "response".
SealedAnswer EnvelopePeer::seal_answer(const PeerRequest& request, const PeerAnswer& answer) const {
  const std::string plaintext = answer.plaintext_bytes.value_or(answer.plaintext.dump());
  const Bytes aad = peer_aad("response", request.key_id, request.request_id, "POST", request.path,
                             answer.aad_timestamp_ms.value_or(answer.timestamp_ms),
                             answer.aad_status_code.value_or(answer.status_code));
  Bytes tag;
  const Bytes ciphertext = gcm_encrypt(answer.key.value_or(request.response_key), answer.nonce, plaintext, aad, tag);
  SealedAnswer sealed;
  sealed.headers = answer.headers;
  sealed.wire = Json::object();
  sealed.wire["nonce"] = peer_base64_encode(answer.nonce);
  sealed.wire["ciphertext"] = peer_base64_encode(ciphertext);
  sealed.wire["tag"] = peer_base64_encode(tag);
  // The answer's wire has no salt, because the response key was already derived from the request's
  // salt.
  sealed.raw = sealed.wire.dump();
  return sealed;
}

}  // namespace kovra::devsupport
