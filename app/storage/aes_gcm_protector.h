#pragma once
// The protector of macOS and Linux: AES-256-GCM under one random 32-byte key
// that lives in the user's key store, with the protector's label as the
// associated data of every seal.
//
// Sealed blob (n = plaintext length, at least 1; n + 44 bytes in all):
//   0       16  "KOVRA-AESGCM-V1" and one NUL byte
//   16      12  nonce, fresh for every seal
//   28      n   ciphertext
//   28 + n  16  authentication tag
// No length field, no key identifier, no label.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/storage/credential_protector.h"
#include "app/storage/key_loader.h"

namespace kovra {

class AesGcmProtector : public CredentialProtector {
 public:
  static constexpr std::string_view CIPHERTEXT_PREFIX{"KOVRA-AESGCM-V1\0", 16};
  static constexpr std::size_t NONCE_BYTES = 12;
  static constexpr std::size_t TAG_BYTES = 16;
  static constexpr std::size_t KEY_BYTES = 32;
  static constexpr std::size_t OVERHEAD_BYTES = 16 + NONCE_BYTES + TAG_BYTES;
  static constexpr std::size_t MAX_LABEL_BYTES = 256;

  // Refuses (CredentialStorageError) a label that is empty or longer than 256
  // bytes, and a missing key loader. Loads no key and runs no tool.
  AesGcmProtector(std::string_view label, std::shared_ptr<const KeyLoader> key_loader);

  // Refuses empty plaintext before the key is loaded.
  Bytes protect(const SecureBytes& plaintext) const override;
  // Refuses a blob shorter than 44 bytes or without the prefix before the key
  // is loaded (CorruptProtectedDataError), as it does a blob whose tag does
  // not verify under the key and label.
  SecureBytes unprotect(const Bytes& sealed) const override;

  // True while the key loader holds the key in memory.
  bool works_in_process() const override;
  // Loads the key (and checks its length).
  void prepare() const override;

 private:
  // Calls the key loader once (the protector caches nothing) and checks the
  // length.
  SecureBytes validated_key() const;

  std::string label_;
  std::shared_ptr<const KeyLoader> key_loader_;
};

}  // namespace kovra
