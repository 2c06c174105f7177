#pragma once
// Where an AES-GCM protector gets its 32-byte key: one item in the user's
// key store, read on every seal and unseal and created when missing.

#include "app/domain/bytes.h"

namespace kovra {

class KeyLoader {
 public:
  virtual ~KeyLoader() = default;

  // The key as the key store holds it, created first when the store has
  // none. The protector checks its length. Every failure is a
  // CredentialStorageError; a key-store failure never proves sealed data bad.
  virtual SecureBytes load_key() const = 0;
};

}  // namespace kovra
