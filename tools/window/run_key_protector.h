#pragma once
// The protectors of a development run: the program's AES-GCM protector, each
// store with its own label as always, whose one key lives in a file of the
// run's state folder instead of the user's key store. A run against the
// local stand-in then never writes to the desktop keyring and works where
// there is none (a fresh machine with a display but no keyring daemon).

#include <filesystem>

#include "app/runtime/composition.h"
#include "app/storage/key_loader.h"

namespace kovra::window_run {

// The key is 32 random bytes in an owner-only file, made on first use.
class RunKeyFile final : public KeyLoader {
 public:
  explicit RunKeyFile(std::filesystem::path path);
  // CredentialStorageError when the file cannot be read or written.
  SecureBytes load_key() const override;

 private:
  std::filesystem::path path_;
};

// A protector factory for CompositionOptions::protector_factory and the
// window's history stores, every protector over the key in `key_file`.
ProtectorFactory run_key_protectors(const std::filesystem::path& key_file);

}  // namespace kovra::window_run
