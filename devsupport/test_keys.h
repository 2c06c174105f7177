#pragma once
// Key pairs made fresh for each test run or run of the stand-in service,
// never stored in the repository. Generating RSA keys is slow, so
// shared_rsa_key hands out a few cached ones: cached in the process and in
// the build's key folder, which the test run renews once at its start (the
// CTest fixture "kovra_test_keys"), so that the hundreds of test processes
// of one run share them instead of each making its own.

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/domain/bytes.h"

namespace kovra::devsupport {

using KeyPair = std::shared_ptr<EVP_PKEY>;

// A new RSA key pair of `bits` bits.
KeyPair generate_rsa_key(int bits = 3072);
// The `index`-th cached RSA key of 3072 bits (safe from any thread).
// Distinct indices give distinct keys. Taken from the build's key folder
// when it holds that key, else generated and left there for the processes
// that follow; a folder that cannot be used only costs the time.
KeyPair shared_rsa_key(int index);
// Replaces the keys of the key folder with new ones: indices 0 to
// `count` - 1 and every other index the folder holds. Returns the number of
// keys written.
int renew_shared_rsa_keys(int count);
// The build's folder of cached keys.
std::filesystem::path shared_key_folder();
// A new EC key pair on P-256 (for "not an RSA key" cases and test certificates).
KeyPair generate_ec_key();

// PEM "PUBLIC KEY" (SubjectPublicKeyInfo) of a key.
std::string public_pem(const KeyPair& key);
// PEM "PRIVATE KEY" (PKCS #8) of a key.
std::string private_pem(const KeyPair& key);
// The first private key of a PEM text, or null when it holds none.
KeyPair private_key_from_pem(std::string_view pem);
// DER SubjectPublicKeyInfo and its SHA-256 in lower-case hexadecimal.
Bytes public_der(const KeyPair& key);
std::string public_der_sha256_hex(const KeyPair& key);

}  // namespace kovra::devsupport
