#include "devsupport/test_keys.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <map>
#include <mutex>
#include <stdexcept>

namespace kovra::devsupport {
namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    ERR_clear_error();
    throw std::runtime_error(what);
  }
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

KeyPair generate_rsa_key(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned int>(bits));
  require(key != nullptr, "RSA key generation failed");
  return KeyPair(key, EVP_PKEY_free);
}

KeyPair shared_rsa_key(int index) {
  static std::mutex mutex;
  static std::map<int, KeyPair> keys;
  const std::lock_guard lock(mutex);
  auto found = keys.find(index);
  if (found == keys.end()) found = keys.emplace(index, generate_rsa_key(3072)).first;
  return found->second;
}

KeyPair generate_ec_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  require(key != nullptr, "EC key generation failed");
  return KeyPair(key, EVP_PKEY_free);
}

std::string public_pem(const KeyPair& key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  require(bio && PEM_write_bio_PUBKEY(bio.get(), key.get()) == 1, "PEM encoding failed");
  return bio_text(bio.get());
}

std::string private_pem(const KeyPair& key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  require(bio && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM encoding failed");
  return bio_text(bio.get());
}

Bytes public_der(const KeyPair& key) {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key.get(), &der);
  require(size > 0, "DER encoding failed");
  Bytes out(der, der + size);
  OPENSSL_free(der);
  return out;
}

std::string public_der_sha256_hex(const KeyPair& key) {
  const Bytes der = public_der(key);
  unsigned char digest[32];
  unsigned int size = 0;
  require(EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) == 1, "SHA-256 failed");
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

}  // namespace kovra::devsupport
