#pragma once
// The protector key of the whole process: read from the key store at the
// first need, then kept in memory (SecureBytes) and handed out from there,
// so every protector built on it seals and opens in process after a single
// key-store run. Only a key of the expected length is kept; a failure is
// passed on and the next call asks the key store again. The key is wiped by
// forget() and when the loader goes.
//
// Thread-safe: callers that arrive while the key store is being asked wait
// for that answer instead of asking again.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "app/storage/key_loader.h"

namespace kovra {

class ProcessKeyLoader final : public KeyLoader {
 public:
  // `source` is asked at most once while it keeps answering with a key of
  // `key_bytes` bytes.
  ProcessKeyLoader(std::shared_ptr<const KeyLoader> source, std::size_t key_bytes);

  SecureBytes load_key() const override;
  bool holds_key() const override;

  // Wipes the kept key; the next load asks the key store again.
  void forget();

 private:
  std::optional<SecureBytes> kept() const;

  std::shared_ptr<const KeyLoader> source_;
  std::size_t key_bytes_;
  mutable std::mutex load_mutex_;  // held while the key store is asked
  mutable std::mutex key_mutex_;   // held only to read or replace key_
  mutable std::optional<SecureBytes> key_;
};

}  // namespace kovra
