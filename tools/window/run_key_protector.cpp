/*
 * Provides the key for the run's AES-GCM protectors from a file. load_key() reads the file, or,
 * only when it is missing, makes random key bytes and writes them atomically to a private file. It
 * holds a process-wide mutex, so concurrent first calls create the key once and later callers read
 * it. Every file error becomes CredentialStorageError. run_key_protectors() shares one RunKeyFile
 * across all the protectors it makes, each with its caller's label.
 */
#include "tools/window/run_key_protector.h"

#include <mutex>

#include "app/domain/errors.h"
#include "app/platform/crypto.h"
#include "app/platform/posix_file.h"
#include "app/storage/aes_gcm_protector.h"

namespace kovra::window_run {
namespace {

// Two stores may ask for the key at the same moment on first use; one of
// them makes it.
std::mutex& key_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

class RunKeyProtector final : public AesGcmProtector {
 public:
  using AesGcmProtector::AesGcmProtector;
  // repr() never includes key material.
  std::string repr() const override { return "RunKeyProtector(<redacted>)"; }
};

}  // namespace

RunKeyFile::RunKeyFile(std::filesystem::path path) : path_(std::move(path)) {}

SecureBytes RunKeyFile::load_key() const {
  const std::lock_guard lock(key_file_mutex());
  try {
    try {
      return SecureBytes(posix::read_regular_file(path_, AesGcmProtector::KEY_BYTES));
    } catch (const posix::FileError& error) {
      // Only a missing file leads on to key creation. Any other read error is rethrown and turned
      // into CredentialStorageError by the outer catch.
      if (!error.not_found()) throw;
    }
    SecureBytes key = crypto::random_secret(AesGcmProtector::KEY_BYTES);
    posix::write_private_file_atomically(path_, key.data(), key.size());
    return key;
  } catch (const posix::FileError&) {
    throw CredentialStorageError();
  }
}

ProtectorFactory run_key_protectors(const std::filesystem::path& key_file) {
  auto key = std::make_shared<const RunKeyFile>(key_file);
  // The lambda captures the shared_ptr, so the key file object lives as long as any copy of the
  // factory.
  return [key](std::string_view label) -> std::shared_ptr<const CredentialProtector> {
    return std::make_shared<RunKeyProtector>(label, key);
  };
}

}  // namespace kovra::window_run
