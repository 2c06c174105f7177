#pragma once
// Where an AES-GCM protector gets its 32-byte key: one item in the user's
// key store, created when missing. A tool loader reads it on every call; the
// process key (process_key_loader.h) reads it once and keeps it.

#include "app/domain/bytes.h"

namespace kovra {

class KeyLoader {
 public:
  virtual ~KeyLoader() = default;

  // The key as the key store holds it, created first when the store has
  // none. The protector checks its length. Every failure is a
  // CredentialStorageError; a key-store failure never proves sealed data bad.
  virtual SecureBytes load_key() const = 0;

  // Whether load_key answers now from memory, without the key store.
  virtual bool holds_key() const { return false; }
};

}  // namespace kovra
