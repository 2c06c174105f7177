#pragma once
// The Linux protector: the same AES-256-GCM protector and blob as on macOS,
// whose key is one item in the user's Secret Service (the desktop keyring),
// read and created through libsecret's /usr/bin/secret-tool.

#include <memory>
#include <string>
#include <string_view>

#include "app/storage/aes_gcm_protector.h"
#include "app/storage/tool_key_loader.h"
#include "app/build_flavour.h"

namespace kovra {

// Dialect of /usr/bin/secret-tool, the item found by its attributes
// "service" and "account":
// - lookup prints the secret with status 0; a missing item is status 1 with
//   nothing on either output, while a failure (no D-Bus session, a locked
//   keyring that cannot prompt) is status 1 with a message on standard error,
//   or another status;
// - store reads the secret from standard input.
// The attributes follow "--", so an account beginning with "-" is never read
// as an option.
class SecretToolKeyLoader final : public ToolKeyLoader {
 public:
  static constexpr std::string_view PROGRAM = "/usr/bin/secret-tool";
  static constexpr std::string_view ITEM_LABEL = "Kovra local protector key";

  SecretToolKeyLoader();
#if !KOVRA_PACKAGED_BUILD
  // Development seam: another tool (a test fake), time limit or login name.
  explicit SecretToolKeyLoader(KeyToolSettings settings);
#endif

 protected:
  std::optional<SecureBytes> find_key_text(const std::string& account) const override;
  void add_key_text(const std::string& account, const SecureBytes& key_text) const override;

 private:
  struct Seal {};
  SecretToolKeyLoader(Seal, KeyToolSettings settings);
};

class SecretServiceProtector final : public AesGcmProtector {
 public:
  // Without a key loader, the Secret Service through secret-tool serves.
  explicit SecretServiceProtector(std::string_view entropy = SESSION_CREDENTIAL_LABEL,
                                  std::shared_ptr<const KeyLoader> key_loader = nullptr);
  std::string repr() const override { return "SecretServiceProtector(<redacted>)"; }
};

}  // namespace kovra
