#include "app/storage/aes_gcm_protector.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace kovra {
namespace {

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

CipherContext new_context() {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) throw CredentialStorageError();
  return context;
}

const unsigned char* as_uchar(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

AesGcmProtector::AesGcmProtector(std::string_view label, std::shared_ptr<const KeyLoader> key_loader)
    : label_(label), key_loader_(std::move(key_loader)) {
  if (label_.empty() || label_.size() > MAX_LABEL_BYTES || !key_loader_) throw CredentialStorageError();
}

SecureBytes AesGcmProtector::validated_key() const {
  SecureBytes key;
  try {
    key = key_loader_->load_key();
  } catch (...) {
    // Whatever the key store did, it proves nothing about the sealed data.
    throw CredentialStorageError();
  }
  if (key.size() != KEY_BYTES) throw CredentialStorageError();
  return key;
}

Bytes AesGcmProtector::protect(const SecureBytes& plaintext) const {
  if (plaintext.empty()) throw CredentialStorageError();
  unsigned char nonce[NONCE_BYTES];
  if (RAND_bytes(nonce, sizeof nonce) != 1) throw CredentialStorageError();
  const SecureBytes key = validated_key();

  Bytes sealed(OVERHEAD_BYTES + plaintext.size());
  std::copy(CIPHERTEXT_PREFIX.begin(), CIPHERTEXT_PREFIX.end(), sealed.begin());
  std::copy(std::begin(nonce), std::end(nonce), sealed.begin() + CIPHERTEXT_PREFIX.size());
  unsigned char* out = sealed.data() + CIPHERTEXT_PREFIX.size() + NONCE_BYTES;

  const CipherContext context = new_context();
  int length = 0;
  int final_length = 0;
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, as_uchar(label_), static_cast<int>(label_.size())) != 1 ||
      EVP_EncryptUpdate(context.get(), out, &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + length, &final_length) != 1 ||
      static_cast<std::size_t>(length + final_length) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TAG_BYTES, out + plaintext.size()) != 1) {
    throw CredentialStorageError();
  }
  return sealed;
}

SecureBytes AesGcmProtector::unprotect(const Bytes& sealed) const {
  if (sealed.size() < OVERHEAD_BYTES) throw CorruptProtectedDataError();
  if (!std::equal(CIPHERTEXT_PREFIX.begin(), CIPHERTEXT_PREFIX.end(), sealed.begin(),
                  [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; })) {
    throw CorruptProtectedDataError();
  }
  const unsigned char* nonce = sealed.data() + CIPHERTEXT_PREFIX.size();
  const unsigned char* ciphertext = nonce + NONCE_BYTES;
  const std::size_t ciphertext_size = sealed.size() - OVERHEAD_BYTES;
  // A tag is copied because OpenSSL's control call takes a mutable pointer.
  unsigned char tag[TAG_BYTES];
  std::copy_n(ciphertext + ciphertext_size, TAG_BYTES, tag);

  const SecureBytes key = validated_key();
  SecureBytes plaintext(ciphertext_size);
  const CipherContext context = new_context();
  int length = 0;
  int final_length = 0;
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_BYTES, nullptr) != 1 ||
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, as_uchar(label_), static_cast<int>(label_.size())) != 1 ||
      EVP_DecryptUpdate(context.get(), plaintext.data(), &length, ciphertext, static_cast<int>(ciphertext_size)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, tag) != 1) {
    throw CredentialStorageError();
  }
  if (EVP_DecryptFinal_ex(context.get(), plaintext.data() + length, &final_length) != 1) {
    // The tag does not verify: another key, another label, or a changed byte.
    throw CorruptProtectedDataError();
  }
  return plaintext;
}

}  // namespace kovra
