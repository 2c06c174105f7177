/*
 * Seals and opens credential bytes with AES-256-GCM. Each seal loads the key again through the key
 * loader, draws a new nonce and lays out prefix, nonce, ciphertext and tag; opening checks length
 * and prefix, slices the blob back into those parts and leaves the verdict to the tag check.
 * Key-store and cipher failures become CredentialStorageError, while anything that points at the
 * blob itself becomes CorruptProtectedDataError.
 */
#include "app/storage/aes_gcm_protector.h"

#include <algorithm>

#include "app/platform/crypto.h"

namespace kovra {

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
  // A key of any length other than 32 bytes is refused before it reaches the cipher.
  if (key.size() != KEY_BYTES) throw CredentialStorageError();
  return key;
}

bool AesGcmProtector::works_in_process() const { return key_loader_->holds_key(); }

void AesGcmProtector::prepare() const { validated_key(); }

Bytes AesGcmProtector::protect(const SecureBytes& plaintext) const {
  if (plaintext.empty()) throw CredentialStorageError();
  const SecureBytes key = validated_key();
  try {
    const Bytes nonce = crypto::random_bytes(NONCE_BYTES);
    const Bytes ciphertext_and_tag = crypto::aes256gcm_seal(key, nonce, plaintext.view(), to_bytes(label_));
    Bytes sealed;
    // The blob is exactly 44 + n bytes: for example, a 10-byte secret gives 16 + 12 + 10 + 16 = 54
    // bytes.
    sealed.reserve(OVERHEAD_BYTES + plaintext.size());
    sealed.insert(sealed.end(), CIPHERTEXT_PREFIX.begin(), CIPHERTEXT_PREFIX.end());
    sealed.insert(sealed.end(), nonce.begin(), nonce.end());
    sealed.insert(sealed.end(), ciphertext_and_tag.begin(), ciphertext_and_tag.end());
    return sealed;
  } catch (const crypto::CryptoFailure&) {
    throw CredentialStorageError();
  }
}

SecureBytes AesGcmProtector::unprotect(const Bytes& sealed) const {
  if (sealed.size() < OVERHEAD_BYTES) throw CorruptProtectedDataError();
  if (!std::equal(CIPHERTEXT_PREFIX.begin(), CIPHERTEXT_PREFIX.end(), sealed.begin(),
                  [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; })) {
    throw CorruptProtectedDataError();
  }
  const auto nonce_begin = sealed.begin() + static_cast<std::ptrdiff_t>(CIPHERTEXT_PREFIX.size());
  const auto ciphertext_begin = nonce_begin + NONCE_BYTES;
  // The tag is taken from the end because the blob has no length field; a blob of exactly 44 bytes
  // slices into an empty ciphertext.
  const auto tag_begin = sealed.end() - TAG_BYTES;
  const Bytes nonce(nonce_begin, ciphertext_begin);
  const Bytes ciphertext(ciphertext_begin, tag_begin);
  const Bytes tag(tag_begin, sealed.end());

  const SecureBytes key = validated_key();
  try {
    return crypto::aes256gcm_open(key, nonce, ciphertext, tag, to_bytes(label_));
  } catch (const crypto::TagMismatch&) {
    // Another key, another label, or a changed byte.
    throw CorruptProtectedDataError();
  } catch (const crypto::CryptoFailure&) {
    throw CredentialStorageError();
  }
}

}  // namespace kovra
