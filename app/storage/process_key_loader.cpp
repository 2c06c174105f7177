/*
 * Caches the key from a source loader behind two mutexes. key_mutex_ guards only the copying of
 * key_, while load_mutex_ serialises the trips to the source; load_key checks the cache again
 * after taking load_mutex_.
 */
#include "app/storage/process_key_loader.h"

#include "app/domain/errors.h"

namespace kovra {

ProcessKeyLoader::ProcessKeyLoader(std::shared_ptr<const KeyLoader> source, std::size_t key_bytes)
    : source_(std::move(source)), key_bytes_(key_bytes) {
  if (!source_) throw CredentialStorageError();
}

std::optional<SecureBytes> ProcessKeyLoader::kept() const {
  const std::lock_guard lock(key_mutex_);
  return key_;
}

SecureBytes ProcessKeyLoader::load_key() const {
  if (std::optional<SecureBytes> key = kept()) return std::move(*key);
  const std::lock_guard loading(load_mutex_);
  // Another caller may have loaded it while this one waited.
  if (std::optional<SecureBytes> key = kept()) return std::move(*key);
  SecureBytes key = source_->load_key();
  // A key of the wrong length is handed back but not kept, so the next call asks the source again.
  if (key.size() == key_bytes_) {
    const std::lock_guard lock(key_mutex_);
    key_ = key;
  }
  return key;
}

bool ProcessKeyLoader::holds_key() const {
  const std::lock_guard lock(key_mutex_);
  return key_.has_value();
}

void ProcessKeyLoader::forget() {
  const std::lock_guard lock(key_mutex_);
  key_.reset();  // SecureBytes wipes itself
}

}  // namespace kovra
