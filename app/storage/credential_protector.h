#pragma once
// The sealing interface of every protected local file (the session file, the
// task recovery records, the protected links of the task history and the
// history fingerprint key), and the error that tells damaged sealed data apart
// from a key store that could not be used.

#include <string>
#include <string_view>

#include "app/domain/bytes.h"
#include "app/domain/errors.h"

namespace kovra {

// The label of the session file's seal and the default label of the
// protectors: the associated data of an AES-GCM seal, the optional entropy of
// DPAPI. Every kind of protected data has a fixed label of its own; only a
// protector with the same label (and key) opens what another one sealed.
inline constexpr std::string_view SESSION_CREDENTIAL_LABEL = "KOVRA-SESSION-CREDENTIAL-V01";

// Raised when the protected data itself is proven bad: not in the protector's
// form, too short or too long, refused by authentication (another key,
// another label, a changed byte), or unsealed to something that is not what
// the store keeps. Such data can never be read; removing it loses nothing.
//
// Every other CredentialStorageError (a key store that cannot be reached, a
// tool that fails or times out, a malformed key, a file that cannot be read)
// proves nothing about the data: the caller keeps it and may try again.
class CorruptProtectedDataError : public CredentialStorageError {
 public:
  CorruptProtectedDataError() = default;
};

class CredentialProtector {
 public:
  virtual ~CredentialProtector() = default;

  // Seals non-empty `plaintext` under the protector's key and label; the
  // result holds all that unprotect needs besides them. Every failure is a
  // CredentialStorageError.
  virtual Bytes protect(const SecureBytes& plaintext) const = 0;

  // Gives back exactly the bytes that were sealed. A foreign, damaged or
  // differently labelled blob raises CorruptProtectedDataError; a key that
  // cannot be had raises a plain CredentialStorageError.
  virtual SecureBytes unprotect(const Bytes& sealed) const = 0;

  // Whether protect and unprotect work now without a call into the key store
  // (a key held in memory, or a protector that needs no key store).
  virtual bool works_in_process() const { return true; }

  // Obtains now, on the calling thread, whatever protect and unprotect need
  // from the key store; CredentialStorageError when it cannot be had. A
  // protector that needs nothing does nothing.
  virtual void prepare() const {}

  // The class name followed by "(<redacted>)"; never the label or the key.
  virtual std::string repr() const = 0;
};

}  // namespace kovra
