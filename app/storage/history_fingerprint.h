#pragma once
// The secret of the duplicate check and the fingerprints made under it.
//
// A history fingerprint is HMAC-SHA-256, under a random 32-byte key, of the
// canonical form of a material link (normalize_material_url), written as 64
// lower-case hexadecimal digits. Tasks carry it as their source fingerprint,
// the task history stores it, and the duplicate check groups completed tasks
// by it; no link is ever kept in the clear for that purpose.
//
// The key lives sealed in "history-fingerprint.key" beside the task history:
//   0    29            "KOVRA-HISTORY-FINGERPRINT-V1" and one NUL byte
//   29   1 to 65,536   what the protector's protect() gave for the 32 key bytes
// No length, version or checksum besides the magic and the protector's own.
// The file is created once (published by a hard link that never replaces a
// file), kept at mode 0600 and never rewritten: a file that fails a check is
// refused and left alone, so fingerprints stay comparable across runs.
//
// Typical use, on the UI thread while the window is built:
//   HistoryFingerprintKeyStore key_store(history_path.parent_path() / HISTORY_FINGERPRINT_KEY_FILE_NAME);
//   HistoryFingerprintService service(key_store);   // CredentialStorageError on any key-file failure
//   std::string fingerprint = service.fingerprint(link);

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/build_flavour.h"
#include "app/domain/bytes.h"
#include "app/storage/credential_protector.h"

namespace kovra {

inline constexpr std::string_view HISTORY_FINGERPRINT_KEY_FILE_NAME = "history-fingerprint.key";

// The label of the key's seal; it differs from every other protected store's.
inline constexpr std::string_view HISTORY_FINGERPRINT_ENTROPY = "mqwtyrpzbalfuxenk/bodmauz-kelvqotsabu/v8";

namespace detail {
struct KeyFileSnapshot;  // type, size, device, inode and owner of the key file
}

// Anything that hands out the fingerprint key.
class FingerprintKeySource {
 public:
  virtual ~FingerprintKeySource() = default;
  virtual SecureBytes load_or_create() = 0;
};

struct HistoryFingerprintKeyStoreOptions {
  // Null: make_platform_protector(HISTORY_FINGERPRINT_ENTROPY).
  std::shared_ptr<const CredentialProtector> protector;
  // Count -> that many random bytes. Null: the system's secure generator.
  std::function<SecureBytes(std::size_t)> random_bytes;
  // Makes the file at a path owner-only; failure is an exception or false.
  // Null: harden_file_permissions (owner_only_permissions.h).
  std::function<bool(const std::filesystem::path&)> permission_hardener;
#if !KOVRA_PACKAGED_BUILD
  // Development seams: the open(2) of the key file's read, and the owner the
  // key file must have (the effective user by default).
  std::function<int(const std::filesystem::path&, int flags)> open_file;
  std::optional<uid_t> owner;
#endif
};

class HistoryFingerprintKeyStore final : public FingerprintKeySource {
 public:
  static constexpr std::string_view FILE_MAGIC{"KOVRA-HISTORY-FINGERPRINT-V1\0", 29};
  static constexpr std::size_t KEY_BYTES = 32;
  static constexpr std::size_t MAX_CIPHERTEXT_BYTES = 65536;
  static constexpr std::size_t MAX_STORED_BYTES = FILE_MAGIC.size() + MAX_CIPHERTEXT_BYTES;
  static constexpr std::size_t READ_CHUNK_BYTES = 16384;

  // Touches neither the key file nor its folder. Building the platform's
  // protector may fail with CredentialStorageError.
  explicit HistoryFingerprintKeyStore(std::filesystem::path path, HistoryFingerprintKeyStoreOptions options = {});

  // The stored key; on the first call, when no key file exists, a new key is
  // sealed (before any file is made), written to an exclusive 0600 temporary,
  // hardened and published by a hard link. A writer that loses the race to
  // another reads back the winner's key. Every failure is a
  // CredentialStorageError (CorruptProtectedDataError when the protector
  // proves the sealed key bad); a refused file is never repaired or replaced.
  //
  // A stored file is refused when the path is a symbolic link (dangling or
  // not), is not a regular file, belongs to another user, is 29 bytes or
  // shorter or longer than MAX_STORED_BYTES, changes device, inode or size
  // during the read, lacks the magic, or opens to anything but 32 bytes.
  // Permissions widened since are narrowed again to owner-only after each
  // successful read.
  SecureBytes load_or_create() override;

  std::string repr() const { return "HistoryFingerprintKeyStore(<redacted>)"; }

 private:
  SecureBytes create_or_load();
  SecureBytes read_key();
  void repair_permissions(const detail::KeyFileSnapshot& snapshot);
  void harden(const std::filesystem::path& path);

  std::filesystem::path path_;
  std::shared_ptr<const CredentialProtector> protector_;
  std::function<SecureBytes(std::size_t)> random_bytes_;
  std::function<bool(const std::filesystem::path&)> permission_hardener_;
  std::function<int(const std::filesystem::path&, int)> open_file_;
  uid_t owner_;
};

class HistoryFingerprintService {
 public:
  static constexpr std::size_t KEY_BYTES = 32;

  // Keeps a private copy of `key`; InvalidValue("fingerprint key must
  // contain 32 bytes") for any other length.
  explicit HistoryFingerprintService(const SecureBytes& key);
  // Calls key_store.load_or_create() once; its failures pass unchanged, and a
  // key of another length is the InvalidValue above.
  explicit HistoryFingerprintService(FingerprintKeySource& key_store);

  // 64 lower-case hexadecimal digits: HMAC-SHA-256 under the key of the UTF-8
  // of normalize_material_url(link), whose InvalidValue passes unchanged.
  // Pure and safe on any thread.
  std::string fingerprint(std::string_view link) const;

  std::string repr() const { return "HistoryFingerprintService(<redacted>)"; }

 private:
  SecureBytes key_;
};

}  // namespace kovra
