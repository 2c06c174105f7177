/*
 * Computes SHA-256 with OpenSSL's one-shot EVP_Digest and renders it as lower-case hex. A failed
 * call or a length other than 32 becomes a runtime_error, never a partial digest.
 */
#include "app/domain/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "app/domain/text.h"

namespace kovra {

Bytes sha256(std::string_view data) {
  Bytes digest(32);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    throw std::runtime_error("SHA-256 unavailable");
  }
  return digest;
}

std::string sha256_hex(std::string_view data) {
  const Bytes digest = sha256(data);
  return text::lower_hex(digest.data(), digest.size());
}

}  // namespace kovra
