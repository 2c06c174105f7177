#pragma once
// The one place that picks the protector for the running system. Every
// protected store (the session file, the task recovery records, the history's
// protected links, the history fingerprint key) gets its protector here, each
// with a label of its own.

#include <memory>
#include <string_view>

#include "app/platform/host_system.h"
#include "app/storage/credential_protector.h"

namespace kovra {

// macOS: MacKeychainProtector (AES-GCM, key in the default keychain).
// Linux: SecretServiceProtector (the same AES-GCM protector and blob, key in
//        the user's Secret Service).
// Windows and every other system: WindowsDpapiProtector, whose construction
//        fails with CredentialStorageError where there is no DPAPI.
// Builds only; no key is loaded and no tool runs. A label that the protector
// refuses raises CredentialStorageError.
std::shared_ptr<const CredentialProtector> make_platform_protector(
    std::string_view label, platform::HostSystem system = platform::running_system());

}  // namespace kovra
