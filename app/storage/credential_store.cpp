/*
 * Stores the session token in the session file for DpapiCredentialStore and holds the one
 * in-memory credential of MemoryCredentialStore. load reads the file without following links,
 * checks the magic and the size, strips the magic, passes the rest to the protector's unprotect
 * and turns the unsealed UTF-8 into a shared SessionCredential. save runs the same path in reverse
 * and publishes the file through posix::write_private_file_atomically. DpapiCredentialStore's
 * load, save and clear each turn any exception that is not a CredentialStorageError into a plain
 * CredentialStorageError, so callers see only the two failure kinds the header describes.
 */
#include "app/storage/credential_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/platform/posix_file.h"
#include "app/storage/owner_only_permissions.h"

namespace kovra {
namespace {

// True only when the content is at least as long as FILE_MAGIC and begins with all 15 of its
// bytes, the trailing NUL included. The lambda compares each magic char with each file byte as
// unsigned values.
bool starts_with_magic(const Bytes& content) {
  const std::string_view magic = DpapiCredentialStore::FILE_MAGIC;
  return content.size() >= magic.size() &&
         std::equal(magic.begin(), magic.end(), content.begin(),
                    [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; });
}

// lstat looks at the link itself. A missing path, or a missing folder along it, counts as no link.
// Any other lstat failure raises a storage error instead of being taken as absence.
bool is_symbolic_link(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) return S_ISLNK(info.st_mode);
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw CredentialStorageError();
}

// Whether something exists at `path`, following links.
bool exists_through_links(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw CredentialStorageError();
}

// Invalid UTF-8, or a token that the SessionCredential constructor refuses with InvalidValue, is
// proven-bad data. It becomes CorruptProtectedDataError rather than a plain storage error, so the
// caller may clear the file.
SharedCredential credential_from(const SecureBytes& unsealed) {
  if (!text::is_valid_utf8(unsealed.view())) throw CorruptProtectedDataError();
  try {
    // The wrapper wipes a text it refuses.
    return std::make_shared<const SessionCredential>(std::string(unsealed.view()));
  } catch (const InvalidValue&) {
    throw CorruptProtectedDataError();
  }
}

}  // namespace

DpapiCredentialStore::DpapiCredentialStore(std::filesystem::path path,
                                           std::shared_ptr<const CredentialProtector> protector)
    : path_(std::move(path)),
      protector_(protector ? std::move(protector) : make_platform_protector(SESSION_CREDENTIAL_LABEL)) {}

SharedCredential DpapiCredentialStore::load() {
  try {
    Bytes content;
    try {
      content = posix::read_regular_file(path_, MAX_FILE_BYTES);
    } catch (const posix::FileError& error) {
      if (error.not_found()) return nullptr;
      // ELOOP from the no-follow read means the path is a link. When stat through the link finds
      // nothing, the link is dangling and loads as no credential. A link to an existing target
      // falls through to the plain error below.
      if (error.error_number() == ELOOP && !exists_through_links(path_)) return nullptr;
      // EFBIG from the bounded read is handled like a failed size check: proven-bad data, not a
      // passing failure.
      if (error.error_number() == EFBIG) throw CorruptProtectedDataError();
      throw CredentialStorageError();
    }
    // A file that holds only the 15-byte magic has no sealed part. For example, a 15-byte file is
    // corrupt, while a 16-byte file reaches the protector with 1 sealed byte.
    if (!starts_with_magic(content) || content.size() == FILE_MAGIC.size() || content.size() > MAX_FILE_BYTES) {
      throw CorruptProtectedDataError();
    }
    const Bytes sealed(content.begin() + static_cast<std::ptrdiff_t>(FILE_MAGIC.size()), content.end());
    const SecureBytes unsealed = protector_->unprotect(sealed);
    return credential_from(unsealed);
  } catch (const CredentialStorageError&) {
    throw;
  } catch (...) {
    throw CredentialStorageError();
  }
}

void DpapiCredentialStore::save(const SharedCredential& credential) {
  try {
    if (!credential) throw CredentialStorageError();
    const std::string& token = credential->reveal();
    const SecureBytes plaintext(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
    const Bytes sealed = protector_->protect(plaintext);
    // The seal is checked before any folder or file is touched, so a refused seal leaves the saved
    // file as it was. The 65,536-byte limit matches what load accepts.
    if (sealed.empty() || sealed.size() > MAX_CIPHERTEXT_BYTES) throw CredentialStorageError();

    if (path_.has_parent_path()) create_private_folders(path_.parent_path());
    // Renaming over a link replaces the link itself; refuse one that leads
    // somewhere, so a file the user linked here is never cut loose silently.
    if (is_symbolic_link(path_) && exists_through_links(path_)) throw CredentialStorageError();

    Bytes content(FILE_MAGIC.begin(), FILE_MAGIC.end());
    content.insert(content.end(), sealed.begin(), sealed.end());
    posix::write_private_file_atomically(path_, content);
  } catch (const CredentialStorageError&) {
    throw;
  } catch (...) {
    throw CredentialStorageError();
  }
}

void DpapiCredentialStore::clear() {
  try {
    // Unlike save, which replaces a dangling link, clear refuses every symbolic link, dangling or
    // not.
    if (is_symbolic_link(path_)) throw CredentialStorageError();
    posix::remove_file_if_present(path_);
  } catch (const CredentialStorageError&) {
    throw;
  } catch (...) {
    throw CredentialStorageError();
  }
}

// The shared pointer itself is kept, so the object identity that the account session compares
// survives a load.
void MemoryCredentialStore::save(const SharedCredential& credential) {
  if (!credential) throw CredentialStorageError();
  credential_ = credential;
}

}  // namespace kovra
