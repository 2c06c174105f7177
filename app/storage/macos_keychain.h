#pragma once
// The macOS protector: AES-256-GCM whose key is one generic-password item in
// the user's default keychain, read and created through /usr/bin/security.

#include <memory>
#include <string>
#include <string_view>

#include "app/storage/aes_gcm_protector.h"
#include "app/storage/tool_key_loader.h"
#include "app/build_flavour.h"

namespace kovra {

// Dialect of /usr/bin/security:
// - lookup: find-generic-password -a <account> -s <service> -w; status 0
//   prints the password, status 44 means there is no such item;
// - add: the tool's interactive mode ("-i") reads the add-generic-password
//   command, key text included, from standard input, so the key is never an
//   argument of any process.
class SecurityToolKeyLoader final : public ToolKeyLoader {
 public:
  static constexpr std::string_view PROGRAM = "/usr/bin/security";
  static constexpr int ITEM_NOT_FOUND_STATUS = 44;

  SecurityToolKeyLoader();
#if !KOVRA_PACKAGED_BUILD
  // Development seam: another tool (a test fake), time limit or login name.
  explicit SecurityToolKeyLoader(KeyToolSettings settings);
#endif

 protected:
  std::optional<SecureBytes> find_key_text(const std::string& account) const override;
  // The tool splits the interactive command line into words itself, so an
  // account holding white space, a quote, a backslash or a control character
  // (a line break would start another command) is refused here rather than
  // let it change the command.
  void add_key_text(const std::string& account, const SecureBytes& key_text) const override;

 private:
  struct Seal {};
  SecurityToolKeyLoader(Seal, KeyToolSettings settings);
};

class MacKeychainProtector final : public AesGcmProtector {
 public:
  // Without a key loader, the keychain through /usr/bin/security serves.
  explicit MacKeychainProtector(std::string_view entropy = SESSION_CREDENTIAL_LABEL,
                                std::shared_ptr<const KeyLoader> key_loader = nullptr);
  std::string repr() const override { return "MacKeychainProtector(<redacted>)"; }
};

}  // namespace kovra
