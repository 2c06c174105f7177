/*
 * Implements the /usr/bin/security dialect for the keychain key loader and plugs it into the macOS
 * protector. A lookup passes the account as an argument and turns the tool's exit status into a
 * key, no key, or CredentialStorageError. An add builds the whole interactive command in
 * SecureBytes and feeds it to the tool's "-i" mode on standard input. MacKeychainProtector falls
 * back to a new SecurityToolKeyLoader when it gets no loader.
 */
#include "app/storage/macos_keychain.h"

#include <algorithm>

#include "app/domain/errors.h"
#include "app/build_flavour.h"

namespace kovra {
namespace {

// Bytes at or below 0x20 cover space, tab, line breaks and other control characters; bytes of 0x80
// and above, as in UTF-8 letters, pass.
bool safe_in_command_line(const std::string& account) {
  for (const char c : account) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '"' || c == '\'' || c == '\\') return false;
  }
  return true;
}

// Builds a new SecureBytes of the summed size instead of growing a standard string, so every
// intermediate copy of the command, key text included, stays in SecureBytes.
void append(SecureBytes& line, std::string_view text) {
  SecureBytes longer(line.size() + text.size());
  std::copy(line.data(), line.data() + line.size(), longer.data());
  std::copy(text.begin(), text.end(), longer.data() + line.size());
  line = std::move(longer);
}

}  // namespace

SecurityToolKeyLoader::SecurityToolKeyLoader() : SecurityToolKeyLoader(Seal{}, KeyToolSettings{.program = PROGRAM}) {}

#if !KOVRA_PACKAGED_BUILD
SecurityToolKeyLoader::SecurityToolKeyLoader(KeyToolSettings settings)
    : SecurityToolKeyLoader(Seal{}, std::move(settings)) {}
#endif

SecurityToolKeyLoader::SecurityToolKeyLoader(Seal, KeyToolSettings settings) : ToolKeyLoader(std::move(settings)) {}

std::optional<SecureBytes> SecurityToolKeyLoader::find_key_text(const std::string& account) const {
  platform::ToolRun result =
      run({"find-generic-password", "-a", account, "-s", std::string(KEY_STORE_SERVICE), "-w"});
  if (result.exit_status == 0) return std::move(result.standard_output);
  if (result.exit_status == ITEM_NOT_FOUND_STATUS) return std::nullopt;
  throw CredentialStorageError();
}

void SecurityToolKeyLoader::add_key_text(const std::string& account, const SecureBytes& key_text) const {
  if (!safe_in_command_line(account)) throw CredentialStorageError();
  SecureBytes command;
  append(command, "add-generic-password -a ");
  append(command, account);
  append(command, " -s ");
  append(command, KEY_STORE_SERVICE);
  append(command, " -w ");
  append(command, key_text.view());
  append(command, "\n");
  if (run({"-i"}, {command.data(), command.size()}).exit_status != 0) throw CredentialStorageError();
}

MacKeychainProtector::MacKeychainProtector(std::string_view entropy, std::shared_ptr<const KeyLoader> key_loader)
    : AesGcmProtector(entropy, key_loader ? std::move(key_loader) : std::make_shared<SecurityToolKeyLoader>()) {}

}  // namespace kovra
