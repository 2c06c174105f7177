/*
 * Maps the host system to a protector and, for macOS and Linux, to one process-wide key loader.
 * Each loader lives in a function-local static ProcessKey that is built on first use and destroyed
 * at exit; its destructor wipes the cached key. Every protector of that system shares the same
 * loader.
 */
#include "app/storage/protector_factory.h"

#include "app/storage/macos_keychain.h"
#include "app/storage/process_key_loader.h"
#include "app/storage/secret_service_keyring.h"
#include "app/storage/windows_dpapi.h"

namespace kovra {
namespace {

// Holds one process key and wipes it when the process exits.
class ProcessKey {
 public:
  explicit ProcessKey(std::shared_ptr<const KeyLoader> tool)
      : loader_(std::make_shared<ProcessKeyLoader>(std::move(tool), AesGcmProtector::KEY_BYTES)) {}
  ProcessKey(const ProcessKey&) = delete;
  ProcessKey& operator=(const ProcessKey&) = delete;
  // forget() at exit wipes the kept key even while protectors still hold the shared loader.
  ~ProcessKey() { loader_->forget(); }

  const std::shared_ptr<ProcessKeyLoader>& loader() const { return loader_; }

 private:
  std::shared_ptr<ProcessKeyLoader> loader_;
};

}  // namespace

std::shared_ptr<const KeyLoader> platform_key_loader(platform::HostSystem system) {
  switch (system) {
    case platform::HostSystem::MACOS: {
      // Function-local static initialisation is thread-safe in C++, so concurrent first calls
      // build a single loader.
      static const ProcessKey keychain(std::make_shared<SecurityToolKeyLoader>());
      return keychain.loader();
    }
    case platform::HostSystem::LINUX: {
      static const ProcessKey secret_service(std::make_shared<SecretToolKeyLoader>());
      return secret_service.loader();
    }
    case platform::HostSystem::WINDOWS:
    case platform::HostSystem::OTHER:
      break;
  }
  return nullptr;
}

std::shared_ptr<const CredentialProtector> make_platform_protector(std::string_view label,
                                                                   platform::HostSystem system) {
  switch (system) {
    case platform::HostSystem::MACOS:
      return std::make_shared<const MacKeychainProtector>(label, platform_key_loader(system));
    case platform::HostSystem::LINUX:
      return std::make_shared<const SecretServiceProtector>(label, platform_key_loader(system));
    case platform::HostSystem::WINDOWS:
    case platform::HostSystem::OTHER:
      break;
  }
  // WINDOWS and OTHER both break out of the switch and reach DPAPI, which keeps no shared key.
  return std::make_shared<const WindowsDpapiProtector>(label);
}

}  // namespace kovra
