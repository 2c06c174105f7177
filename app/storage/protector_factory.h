#pragma once
// The one place that picks the protector for the running system. Every
// protected store (the session file, the task recovery records, the history's
// protected links, the history fingerprint key) gets its protector here, each
// with a label of its own.

#include <memory>
#include <string_view>

#include "app/platform/host_system.h"
#include "app/storage/credential_protector.h"
#include "app/storage/key_loader.h"

namespace kovra {

// macOS: MacKeychainProtector (AES-GCM, key in the default keychain).
// Linux: SecretServiceProtector (the same AES-GCM protector and blob, key in
//        the user's Secret Service).
// Windows and every other system: WindowsDpapiProtector, whose construction
//        fails with CredentialStorageError where there is no DPAPI.
// Builds only; no key is loaded and no tool runs. A label that the protector
// refuses raises CredentialStorageError.
//
// The AES-GCM protectors of one system share platform_key_loader(system), so
// the key-store tool runs once per process, whatever the label and the
// store. DPAPI keeps no key of ours: each of its calls goes to the system.
std::shared_ptr<const CredentialProtector> make_platform_protector(
    std::string_view label, platform::HostSystem system = platform::running_system());

// The process key (process_key_loader.h) of the key store of macOS or Linux:
// the same loader for every call with the same system, wiped at exit.
// Nothing for a system without such a key store.
std::shared_ptr<const KeyLoader> platform_key_loader(platform::HostSystem system);

}  // namespace kovra
