/*
 * Implements the secret-tool dialect of the tool key loader, and a protector that uses it by
 * default. Both lookup and store pass the service and account attributes after "--", and store
 * hands the key text over on standard input.
 */
#include "app/storage/secret_service_keyring.h"

#include "app/domain/errors.h"
#include "app/build_flavour.h"

namespace kovra {

// The public constructor goes through the sealed one with the fixed program path and default
// settings otherwise.
SecretToolKeyLoader::SecretToolKeyLoader() : SecretToolKeyLoader(Seal{}, KeyToolSettings{.program = PROGRAM}) {}

#if !KOVRA_PACKAGED_BUILD
SecretToolKeyLoader::SecretToolKeyLoader(KeyToolSettings settings) : SecretToolKeyLoader(Seal{}, std::move(settings)) {}
#endif

SecretToolKeyLoader::SecretToolKeyLoader(Seal, KeyToolSettings settings) : ToolKeyLoader(std::move(settings)) {}

std::optional<SecureBytes> SecretToolKeyLoader::find_key_text(const std::string& account) const {
  platform::ToolRun result = run({"lookup", "--", "service", std::string(KEY_STORE_SERVICE), "account", account});
  if (result.exit_status == 0) return std::move(result.standard_output);
  // Only status 1 with both outputs empty counts as a missing item; any other outcome throws, so
  // load_key never creates a key when the keyring could not be read.
  if (result.exit_status == 1 && result.standard_output.empty() && result.standard_error.empty()) return std::nullopt;
  throw CredentialStorageError();
}

void SecretToolKeyLoader::add_key_text(const std::string& account, const SecureBytes& key_text) const {
  const platform::ToolRun result =
      run({"store", "--label=" + std::string(ITEM_LABEL), "--", "service", std::string(KEY_STORE_SERVICE), "account",
           account},
          {key_text.data(), key_text.size()});
  if (result.exit_status != 0) throw CredentialStorageError();
}

SecretServiceProtector::SecretServiceProtector(std::string_view entropy, std::shared_ptr<const KeyLoader> key_loader)
    : AesGcmProtector(entropy, key_loader ? std::move(key_loader) : std::make_shared<SecretToolKeyLoader>()) {}

}  // namespace kovra
