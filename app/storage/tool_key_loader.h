#pragma once
// The key of the AES-GCM protector kept as one password item in the user's
// key store, read and created through the key store's command-line tool. The
// macOS security tool and libsecret's secret-tool are two dialects of it.
//
// The item's password is the standard base64 text of the 32 key bytes. Every
// load determines the account anew and runs the tool; nothing is cached. The
// key text never appears in any argument list: it passes on the tool's
// standard input only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/tool_runner.h"
#include "app/storage/key_loader.h"

namespace kovra {

// How long one run of a key-store tool may take.
inline constexpr std::chrono::milliseconds KEY_TOOL_TIME_LIMIT{8000};

// The service name of the key item: the application's bundle identifier and
// ".local-protector".
inline constexpr std::string_view KEY_STORE_SERVICE = "cn.kovra.rudadazivuzireduv.local-protector";

// Gives the raw value of an environment variable, or nothing when unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The login name that names the key item's account: the first non-empty of
// LOGNAME, USER, LNAME and USERNAME, else `user_database_name()` (the name of
// the process's real user id). Not trimmed or checked here.
std::string login_name_from(const EnvironmentLookup& environment, const std::function<std::string()>& user_database_name);
// The same for this process.
std::string current_login_name();

struct KeyToolSettings {
  std::filesystem::path program;
  std::chrono::milliseconds time_limit = KEY_TOOL_TIME_LIMIT;
  std::function<std::string()> login_name = current_login_name;
};

class ToolKeyLoader : public KeyLoader {
 public:
  // 1. The account: the login name without surrounding white space; refused
  //    before any tool runs when empty, longer than 255 characters, not UTF-8
  //    or holding NUL.
  // 2. Look the item up; found: its text, trimmed, must be strict base64.
  // 3. Missing: draw 32 random bytes, add them as the item's base64 text, and
  //    look the item up again. The key is used only once the key store gives
  //    it back, so an add that did not take (or lost a race with another
  //    process creating the item) never seals data under a key that is gone.
  // A lookup that fails in any other way creates nothing. An item that is not
  // a valid key is never replaced or repaired.
  SecureBytes load_key() const final;

 protected:
  explicit ToolKeyLoader(KeyToolSettings settings);

  // Runs the tool; its output must be UTF-8. Failures become
  // CredentialStorageError.
  platform::ToolRun run(const std::vector<std::string>& arguments, std::span<const std::uint8_t> input = {}) const;

  // The item's password text, or nothing when the key store has no item.
  // Throws CredentialStorageError when the tool fails.
  virtual std::optional<SecureBytes> find_key_text(const std::string& account) const = 0;
  // Adds the item with `key_text` as its password.
  virtual void add_key_text(const std::string& account, const SecureBytes& key_text) const = 0;

 private:
  KeyToolSettings settings_;
};

}  // namespace kovra
