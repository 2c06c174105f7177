#pragma once
// Keeps the signed-in session token from one run of the client to the next:
// in the protected session file "session.dat", or, when that store cannot be
// built, in memory for the life of the process. Also the one unit through
// which the protectors are offered to the other protected stores.
//
// The session file, byte by byte:
//   0    15            "KOVRA-DPAPI-V1" and one NUL byte (whatever protector seals)
//   15   1 to 65,536   what the protector's protect() gave for the token's UTF-8
// No length or version field and nothing after the sealed part; created 0600.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/domain/secrets.h"
#include "app/storage/credential_protector.h"
#include "app/storage/macos_keychain.h"
#include "app/storage/protector_factory.h"
#include "app/storage/secret_service_keyring.h"
#include "app/storage/windows_dpapi.h"

namespace kovra {

// Credentials are shared by reference: the account session tells sessions
// apart by object identity, never by token text.
using SharedCredential = std::shared_ptr<const SessionCredential>;

inline constexpr std::string_view SESSION_FILE_NAME = "session.dat";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The saved credential, or null when nothing is saved.
  //
  // Failures tell two cases apart, and the caller must keep them apart:
  // - CorruptProtectedDataError: what is saved is proven bad (wrong magic or
  //   size, refused by the protector's format check or authentication, not a
  //   valid token). It will never load; clearing it loses nothing.
  // - any other CredentialStorageError: the saved credential could not be
  //   read now (the key store could not be reached, its tool failed or timed
  //   out, the file could not be read, a link or folder is in the way). It may
  //   still be good: keep it and try again later, so a passing key-store
  //   failure does not end a sign-in.
  virtual SharedCredential load() = 0;

  // Replaces whatever was saved. A null credential is refused. Every failure
  // is a CredentialStorageError and leaves what was saved as it was.
  virtual void save(const SharedCredential& credential) = 0;

  // Afterwards nothing is saved. Failures are CredentialStorageError.
  virtual void clear() = 0;

  // The store's class name followed by "(<redacted>)".
  virtual std::string repr() const = 0;
};

// The session file's store. It seals with whatever protector it is given,
// or with the platform's own.
// Takes no lock: its one caller, the account session, serialises the calls.
// Across processes every save publishes a complete file by one atomic rename.
class DpapiCredentialStore final : public CredentialStore {
 public:
  static constexpr std::string_view FILE_MAGIC{"KOVRA-DPAPI-V1\0", 15};
  static constexpr std::size_t MAX_CIPHERTEXT_BYTES = 65536;
  static constexpr std::size_t MAX_FILE_BYTES = FILE_MAGIC.size() + MAX_CIPHERTEXT_BYTES;

  // Without a protector the store takes make_platform_protector() with the
  // session credential label, whose failure (no DPAPI) is this constructor's
  // CredentialStorageError. Touches no file.
  explicit DpapiCredentialStore(std::filesystem::path path,
                                std::shared_ptr<const CredentialProtector> protector = nullptr);

  // No file (a link to nothing counts as none): null. A link whose target
  // exists, or anything but a regular file, is refused. The file is read with
  // no link followed and at most MAX_FILE_BYTES, then unsealed; the unsealed
  // bytes are wiped whether the token is good or not.
  SharedCredential load() override;

  // Seals the token, checks the sealed size, creates the missing folders,
  // refuses a link whose target exists (a link to nothing is replaced), then
  // writes the file through an exclusive 0600 temporary that is synced and
  // moved over the path. The temporary never outlives a failure.
  void save(const SharedCredential& credential) override;

  // Deletes the file; a missing file is no error, a symbolic link is refused
  // and stays.
  void clear() override;

  std::string repr() const override { return "DpapiCredentialStore(<redacted>)"; }

 private:
  std::filesystem::path path_;
  std::shared_ptr<const CredentialProtector> protector_;
};

// Keeps the credential in memory only; nothing survives the process. Takes
// no lock, for the same reason as the file's store.
class MemoryCredentialStore final : public CredentialStore {
 public:
  SharedCredential load() override { return credential_; }
  void save(const SharedCredential& credential) override;
  void clear() override { credential_.reset(); }
  std::string repr() const override { return "MemoryCredentialStore(<redacted>)"; }

 private:
  SharedCredential credential_;
};

}  // namespace kovra
