#pragma once
// The cryptographic primitives of the sealed envelope and the protected
// files, over OpenSSL 3's EVP interfaces. Every failure clears OpenSSL's per-thread error
// queue (so a later, unrelated check cannot pick up a stale error) and throws
// CryptoFailure; callers turn it into their own error.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/domain/bytes.h"

namespace kovra::crypto {

class CryptoFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The one failure that proves the sealed bytes wrong: an authentication tag
// that does not verify (another key, other associated data, a changed byte).
class TagMismatch : public CryptoFailure {
 public:
  TagMismatch() : CryptoFailure("GCM tag does not verify") {}
};

// A loaded key, shared read-only between the threads that seal requests.
using PublicKey = std::shared_ptr<EVP_PKEY>;

inline constexpr std::size_t SHA256_SIZE = 32;
inline constexpr std::size_t AES256_KEY_SIZE = 32;
inline constexpr std::size_t GCM_NONCE_SIZE = 12;
inline constexpr std::size_t GCM_TAG_SIZE = 16;

// SHA-256 of `data`.
Bytes sha256(std::string_view data);
inline Bytes sha256(const Bytes& data) {
  return sha256(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// HMAC-SHA-256 (RFC 2104) of `data` under `key`: the 32-byte tag.
Bytes hmac_sha256(const SecureBytes& key, std::string_view data);

// `size` bytes from OpenSSL's cryptographically secure generator.
Bytes random_bytes(std::size_t size);
SecureBytes random_secret(std::size_t size);

// HKDF-SHA-256 (extract and expand) of `key` with `salt` and `info`.
SecureBytes hkdf_sha256(const SecureBytes& key, const Bytes& salt, std::string_view info, std::size_t size);

// AES-256-GCM with a 12-byte nonce: the ciphertext followed by the 16-byte tag.
Bytes aes256gcm_seal(const SecureBytes& key, const Bytes& nonce, std::string_view plaintext, const Bytes& aad);
// Opens ciphertext and tag; throws TagMismatch when the tag does not verify.
SecureBytes aes256gcm_open(const SecureBytes& key, const Bytes& nonce, const Bytes& ciphertext, const Bytes& tag,
                           const Bytes& aad);

// Loads the first PEM "PUBLIC KEY" block of `pem`.
PublicKey load_public_key_pem(std::string_view pem);
// DER SubjectPublicKeyInfo of a key.
Bytes subject_public_key_info(const PublicKey& key);
// True for a plain RSA key (not RSA-PSS, not any other algorithm).
bool is_rsa(const PublicKey& key);
int key_bits(const PublicKey& key);

// RSA-OAEP encryption with SHA-256 and MGF1-SHA-256, no label.
Bytes rsa_oaep_sha256_encrypt(const PublicKey& key, const SecureBytes& plaintext);

// Standard Base64 (RFC 4648 section 4) with "=" padding.
std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const Bytes& data) { return base64_encode(data.data(), data.size()); }
// Decodes standard padded Base64 and accepts only the one text that
// base64_encode gives for the result: no white space, no missing padding, no
// other alphabet, no stray bits in the last character.
std::optional<Bytes> base64_decode_canonical(std::string_view text);

}  // namespace kovra::crypto
