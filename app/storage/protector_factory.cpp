#include "app/storage/protector_factory.h"

#include "app/storage/macos_keychain.h"
#include "app/storage/secret_service_keyring.h"
#include "app/storage/windows_dpapi.h"

namespace kovra {

std::shared_ptr<const CredentialProtector> make_platform_protector(std::string_view label,
                                                                   platform::HostSystem system) {
  switch (system) {
    case platform::HostSystem::MACOS:
      return std::make_shared<const MacKeychainProtector>(label);
    case platform::HostSystem::LINUX:
      return std::make_shared<const SecretServiceProtector>(label);
    case platform::HostSystem::WINDOWS:
    case platform::HostSystem::OTHER:
      break;
  }
  return std::make_shared<const WindowsDpapiProtector>(label);
}

}  // namespace kovra
