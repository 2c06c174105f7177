/*
 * Creates the sealed history fingerprint key once, reads it back afterwards, and computes
 * fingerprints with it. load_or_create removes leftover temporaries. It then either reads the
 * existing file through read_key, which compares a stat snapshot before and after the read, or
 * seals a new random key and publishes it by hard link, falling back to read_key when another
 * writer won. The injected hardener narrows permissions on the temporary before publishing and on
 * the stored file after each good read. HistoryFingerprintService keeps a copy of the 32-byte key
 * and turns a canonical link into a lower-case hexadecimal HMAC tag.
 */
#include "app/storage/history_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/domain/material_validation.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/platform/crypto.h"
#include "app/platform/posix_file.h"
#include "app/platform/sibling_temporary.h"
#include "app/storage/owner_only_permissions.h"
#include "app/storage/protector_factory.h"
#include "app/storage/temporary_beside.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Every file-system failure in this file collapses into one CredentialStorageError with no cause
// attached.
[[noreturn]] void refuse() { throw CredentialStorageError(); }

// The result is ignored because it runs only on clean-up paths; a temporary left behind is removed
// by the next load_or_create.
void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

// A short write advances the pointer and lowers the remaining count by the bytes written, a signal
// retries, and any other error refuses.
void write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      refuse();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

// The fields used to spot a swapped or changed file. Owner is checked only on the first status;
// mode is checked only for being a regular file.
struct detail::KeyFileSnapshot {
  mode_t mode = 0;
  off_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;

  static KeyFileSnapshot of(const struct stat& info) {
    return {info.st_mode, info.st_size, info.st_dev, info.st_ino, info.st_uid};
  }
  bool is_regular() const { return S_ISREG(mode); }
};

namespace {

using Snapshot = detail::KeyFileSnapshot;

// Status of the path itself, a final link not followed; nothing when absent.
std::optional<struct stat> status_without_following(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return info;
  if (errno == ENOENT) return std::nullopt;
  // Unlike the session file's checks, ENOTDIR and every other lstat error except ENOENT refuse
  // here rather than counting as absence.
  refuse();
}

// The file seen now must be the regular file of the first status, unchanged
// in size: a file swapped in between is refused.
void ensure_same_regular_file(const Snapshot& snapshot, const Snapshot& current) {
  if (!current.is_regular() || current.device != snapshot.device || current.inode != snapshot.inode ||
      current.size != snapshot.size) {
    refuse();
  }
}

Snapshot status_of_descriptor(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) refuse();
  return Snapshot::of(info);
}

// At most MAX_STORED_BYTES + 1 bytes, in chunks of at most 16 KiB, so a file
// that grew past the limit shows as too long.
Bytes read_bounded(int fd) {
  Bytes bytes;
  // With MAX_STORED_BYTES at 65,565, up to 65,566 bytes are asked for: four chunks of 16,384 and a
  // last one of 30, when each read fills its chunk.
  std::size_t remaining = HistoryFingerprintKeyStore::MAX_STORED_BYTES + 1;
  while (remaining > 0) {
    const std::size_t chunk = std::min(HistoryFingerprintKeyStore::READ_CHUNK_BYTES, remaining);
    const std::size_t start = bytes.size();
    bytes.resize(start + chunk);
    const ssize_t n = ::read(fd, bytes.data() + start, chunk);
    if (n < 0) {
      // The buffer is trimmed back before retrying, so space that was never read does not count as
      // data.
      bytes.resize(start);
      if (errno == EINTR) continue;
      refuse();
    }
    bytes.resize(start + static_cast<std::size_t>(n));
    // End of file stops early. A file at exactly the limit yields MAX_STORED_BYTES bytes; one that
    // grew yields one byte more and fails read_key's size check.
    if (n == 0) break;
    remaining -= static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace

// Missing options fall back to the platform protector under the fingerprint label, the system's
// random source, and owner-only hardening that reports true. The open and owner overrides are
// honoured only outside packaged builds; otherwise the owner is the effective user id.
HistoryFingerprintKeyStore::HistoryFingerprintKeyStore(fs::path path, HistoryFingerprintKeyStoreOptions options)
    : path_(std::move(path)),
      protector_(options.protector ? std::move(options.protector)
                                   : make_platform_protector(HISTORY_FINGERPRINT_ENTROPY)),
      random_bytes_(options.random_bytes ? std::move(options.random_bytes)
                                         : [](std::size_t count) { return crypto::random_secret(count); }),
      permission_hardener_(options.permission_hardener ? std::move(options.permission_hardener)
                                                       : [](const fs::path& file) {
                                                           harden_file_permissions(file);
                                                           return true;
                                                         }),
      open_file_([](const fs::path& file, int flags) { return ::open(file.c_str(), flags); }),
      owner_(::geteuid()) {
#if !KOVRA_PACKAGED_BUILD
  if (options.open_file) open_file_ = std::move(options.open_file);
  if (options.owner) owner_ = *options.owner;
#endif
}

SecureBytes HistoryFingerprintKeyStore::load_or_create() {
  // A creation killed before its temporary was removed left that behind; a
  // key file is created once, so no later creation would remove it.
  posix::remove_leftover_temporaries(path_, TEMPORARY_BESIDE_DIGITS);
  try {
    return create_or_load();
  } catch (const CredentialStorageError&) {
    throw;
  } catch (...) {
    // File system, protector, random source or hardener: one kind, no cause.
    throw CredentialStorageError();
  }
}

void HistoryFingerprintKeyStore::harden(const fs::path& path) {
  if (!permission_hardener_(path)) refuse();
}

// A path that exists is only read, never overwritten; only an absent path leads to creating a key.
SecureBytes HistoryFingerprintKeyStore::create_or_load() {
  if (const std::optional<struct stat> existing = status_without_following(path_)) {
    // A symbolic link, dangling or not, is refused instead of followed.
    if (S_ISLNK(existing->st_mode)) refuse();
    return read_key();
  }

  SecureBytes key = random_bytes_(KEY_BYTES);
  // A random source that returns any count other than 32 bytes is refused before anything is
  // sealed.
  if (key.size() != KEY_BYTES) refuse();
  const Bytes sealed = protector_->protect(key);
  // Sealing comes before any folder or temporary is created, so a protector failure leaves nothing
  // on disk.
  if (sealed.empty() || sealed.size() > MAX_CIPHERTEXT_BYTES) refuse();

  create_private_folders(path_.parent_path());
  // The path is checked again once the folders exist, because a link may have appeared there in
  // between.
  if (const std::optional<struct stat> now = status_without_following(path_); now && S_ISLNK(now->st_mode)) refuse();

  // Locked until it is published and gone, so that another process's
  // clean-up never takes it meanwhile.
  posix::LockedTemporary locked = posix::create_locked_temporary([this] { return temporary_beside(path_); }, 0600);
  const fs::path temporary = locked.path;
  posix::UniqueFd& fd = locked.fd;
  // Set only when this writer's linkat created the key file; EEXIST leaves it false, which means
  // another writer published first.
  bool published = false;
  try {
    write_all(fd.get(), reinterpret_cast<const std::uint8_t*>(FILE_MAGIC.data()), FILE_MAGIC.size());
    write_all(fd.get(), sealed.data(), sealed.size());
    // The temporary is synced and hardened before the link, so the published name refers to data
    // already flushed and already owner-only.
    if (::fsync(fd.get()) != 0) refuse();
    harden(temporary);

    // A hard link never replaces: of several writers exactly one publishes.
    if (::linkat(AT_FDCWD, temporary.c_str(), AT_FDCWD, path_.c_str(), 0) == 0) {
      published = true;
    } else if (errno != EEXIST) {
      refuse();
    }
  } catch (...) {
    // Removes the temporary and passes the error on; linkat is the last step in the block, so
    // nothing has been published at that point.
    remove_quietly(temporary);
    throw;
  }
  // Both outcomes unlink the temporary name. After a successful link the key file keeps the same
  // inode under its own name.
  remove_quietly(temporary);
  fd.reset();
  if (!published) return read_key();  // another writer's key counts
  try {
    // An empty parent path means the key file sits in the current folder, so "." is synced
    // instead.
    posix::sync_directory(path_.parent_path().empty() ? fs::path(".") : path_.parent_path());
  } catch (const posix::FileError&) {
    // The key file is complete; a folder that cannot be synced costs only
    // durability across a power loss.
  }
  return key;
}

// Refuses on type, owner or size from a no-follow status before opening. For example, a 29-byte
// file holds only the magic and is refused, while a 30-byte file carries one sealed byte.
SecureBytes HistoryFingerprintKeyStore::read_key() {
  const std::optional<struct stat> status = status_without_following(path_);
  if (!status) refuse();
  const detail::KeyFileSnapshot snapshot = detail::KeyFileSnapshot::of(*status);
  if (!snapshot.is_regular() || snapshot.owner != owner_ || snapshot.size <= static_cast<off_t>(FILE_MAGIC.size()) ||
      snapshot.size > static_cast<off_t>(MAX_STORED_BYTES)) {
    refuse();
  }

  // O_NOFOLLOW refuses a link placed after the status was taken, and O_NONBLOCK keeps the open of
  // a FIFO swapped in from waiting.
  constexpr int READ_FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  posix::UniqueFd fd(open_file_(path_, READ_FLAGS));
  if (!fd.valid()) {
    // Only EACCES or EPERM leads to a repair: the snapshot-checked hardener sets owner-only
    // permissions and the open is tried once more. Any other failure refuses.
    if (errno != EACCES && errno != EPERM) refuse();
    repair_permissions(snapshot);
    fd.reset(open_file_(path_, READ_FLAGS));
    if (!fd.valid()) refuse();
  }
  // Checking the descriptor both before and after the read ties the bytes to the file first seen:
  // a replaced file or a change in size is refused.
  ensure_same_regular_file(snapshot, status_of_descriptor(fd.get()));
  Bytes bytes = read_bounded(fd.get());
  ensure_same_regular_file(snapshot, status_of_descriptor(fd.get()));
  fd.reset();

  // Repeats the size bounds and the magic check on the bytes actually read, not on the status.
  if (bytes.size() <= FILE_MAGIC.size() || bytes.size() > MAX_STORED_BYTES ||
      !std::equal(FILE_MAGIC.begin(), FILE_MAGIC.end(), bytes.begin())) {
    refuse();
  }
  const Bytes sealed(bytes.begin() + static_cast<std::ptrdiff_t>(FILE_MAGIC.size()), bytes.end());
  SecureBytes key = protector_->unprotect(sealed);
  // A key of any length other than 32 bytes is refused, even when the protector accepted the seal.
  if (key.size() != KEY_BYTES) refuse();

  try {
    repair_permissions(snapshot);
  } catch (...) {
    // The key is good; the permissions are narrowed again at the next start.
  }
  return key;
}

// The file must match the snapshot both before and after the hardener runs, so a file swapped in
// around the change of permissions is refused.
void HistoryFingerprintKeyStore::repair_permissions(const detail::KeyFileSnapshot& snapshot) {
  const std::optional<struct stat> before = status_without_following(path_);
  if (!before) refuse();
  ensure_same_regular_file(snapshot, detail::KeyFileSnapshot::of(*before));
  harden(path_);
  const std::optional<struct stat> after = status_without_following(path_);
  if (!after) refuse();
  ensure_same_regular_file(snapshot, detail::KeyFileSnapshot::of(*after));
}

HistoryFingerprintService::HistoryFingerprintService(const SecureBytes& key) : key_(key) {
  if (key_.size() != KEY_BYTES) throw InvalidValue("fingerprint key must contain 32 bytes");
}

HistoryFingerprintService::HistoryFingerprintService(FingerprintKeySource& key_store)
    : HistoryFingerprintService(key_store.load_or_create()) {}

// Two spellings of one link give the same fingerprint whenever normalize_material_url maps them to
// the same canonical form. The 32-byte tag becomes 64 hexadecimal digits.
std::string HistoryFingerprintService::fingerprint(std::string_view link) const {
  const std::string canonical = normalize_material_url(link);
  const Bytes tag = crypto::hmac_sha256(key_, canonical);
  return text::lower_hex(tag.data(), tag.size());
}

}  // namespace kovra
