#pragma once
// Key pairs made fresh for each run of a test program or of the stand-in
// service, never stored in the repository. Generating RSA keys is slow, so
// shared_rsa_key hands out a few cached ones.

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "app/domain/bytes.h"

namespace kovra::devsupport {

using KeyPair = std::shared_ptr<EVP_PKEY>;

// A new RSA key pair of `bits` bits.
KeyPair generate_rsa_key(int bits = 3072);
// The `index`-th cached RSA key of 3072 bits (generated on first use; safe
// from any thread). Distinct indices give distinct keys.
KeyPair shared_rsa_key(int index);
// A new EC key pair on P-256 (for "not an RSA key" cases and test certificates).
KeyPair generate_ec_key();

// PEM "PUBLIC KEY" (SubjectPublicKeyInfo) of a key.
std::string public_pem(const KeyPair& key);
// PEM "PRIVATE KEY" (PKCS #8) of a key.
std::string private_pem(const KeyPair& key);
// DER SubjectPublicKeyInfo and its SHA-256 in lower-case hexadecimal.
Bytes public_der(const KeyPair& key);
std::string public_der_sha256_hex(const KeyPair& key);

}  // namespace kovra::devsupport
