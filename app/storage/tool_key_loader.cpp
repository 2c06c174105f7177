/*
 * Loads the protector key through a key-store tool. It derives an account from the login name and
 * asks the subclass to look the item up; on a miss it generates a key, stores it and reads it
 * back. Base64 is decoded strictly, and the trimmed copies of the key text are wiped. run wraps
 * the tool runner so that tool errors and non-UTF-8 output become CredentialStorageError, and
 * load_key turns any other exception into the same type.
 */
#include "app/storage/tool_key_loader.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "app/domain/errors.h"
#include "app/domain/text.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace kovra {
namespace {

constexpr std::size_t KEY_BYTES = 32;
constexpr std::size_t MAX_ACCOUNT_CHARACTERS = 255;

bool is_base64_alphabet(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard base64 with "=" padding and nothing else: no inner white space, no
// URL-safe letters, no missing or misplaced padding.
SecureBytes decode_base64_strictly(std::string_view text) {
  // Worked example: a 32-byte key is 44 characters ending in one "="; the decode yields 33 bytes,
  // and removing the single padding byte leaves 32.
  if (text.size() % 4 != 0) throw CredentialStorageError();
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    if (!is_base64_alphabet(static_cast<std::uint8_t>(text[i]))) throw CredentialStorageError();
  }
  SecureBytes decoded(text.size() / 4 * 3);
  if (text.empty()) return decoded;
  const int length = EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  // EVP_DecodeBlock returns the length of whole groups, padding bytes included, so any other
  // length means the input was rejected.
  if (length < 0 || static_cast<std::size_t>(length) != decoded.size()) throw CredentialStorageError();
  return SecureBytes(decoded.data(), decoded.size() - padding);
}

SecureBytes encode_base64(const SecureBytes& bytes) {
  // The extra byte holds the NUL that EVP_EncodeBlock writes; the returned length leaves it out,
  // so 32 bytes give a 45-byte buffer and 44 characters of text.
  SecureBytes encoded((bytes.size() + 2) / 3 * 4 + 1);
  const int length = EVP_EncodeBlock(encoded.data(), bytes.data(), static_cast<int>(bytes.size()));
  return SecureBytes(encoded.data(), static_cast<std::size_t>(length));
}

SecureBytes key_from_text(const SecureBytes& key_text) {
  std::string trimmed = text::strip_white_space(key_text.view());
  try {
    SecureBytes key = decode_base64_strictly(trimmed);
    wipe(trimmed);
    return key;
  } catch (...) {
    // The trimmed copy holds key text, so it is wiped on the failure path as well before the error
    // is rethrown.
    wipe(trimmed);
    throw;
  }
}

std::string validated_account(const std::string& login_name) {
  if (!text::is_valid_utf8(login_name)) throw CredentialStorageError();
  std::string account = text::strip_white_space(login_name);
  // The limit counts code points, not bytes: 255 two-byte letters, 510 bytes in all, still pass.
  if (account.empty() || text::code_point_count(account) > MAX_ACCOUNT_CHARACTERS || text::contains_nul(account)) {
    throw CredentialStorageError();
  }
  return account;
}

std::string user_database_login_name() {
#if defined(_WIN32)
  return {};
#else
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf can report no limit with a non-positive value; a 16384-byte buffer is used then.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* result = nullptr;
  // Any failure yields an empty name, which validated_account then refuses.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result || !entry.pw_name) {
    return {};
  }
  return entry.pw_name;
#endif
}

}  // namespace

std::string login_name_from(const EnvironmentLookup& environment, const std::function<std::string()>& user_database_name) {
  for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
    const std::optional<std::string> value = environment(name);
    // A variable that is set but empty counts as unset, and the search moves on to the next name.
    if (value && !value->empty()) return *value;
  }
  return user_database_name();
}

std::string current_login_name() {
  return login_name_from(
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
      },
      user_database_login_name);
}

ToolKeyLoader::ToolKeyLoader(KeyToolSettings settings) : settings_(std::move(settings)) {}

platform::ToolRun ToolKeyLoader::run(const std::vector<std::string>& arguments,
                                     std::span<const std::uint8_t> input) const {
  platform::ToolRun result;
  try {
    result = platform::run_tool(settings_.program, arguments, input, settings_.time_limit);
  } catch (const platform::ToolRunError&) {
    throw CredentialStorageError();
  }
  // Both outputs must be UTF-8 before a subclass reads them.
  if (!text::is_valid_utf8(result.standard_output.view()) || !text::is_valid_utf8(result.standard_error)) {
    throw CredentialStorageError();
  }
  return result;
}

SecureBytes ToolKeyLoader::load_key() const {
  try {
    // Without a login_name function the account is empty and is refused before any tool runs.
    const std::string account = validated_account(settings_.login_name ? settings_.login_name() : std::string());
    if (std::optional<SecureBytes> found = find_key_text(account)) return key_from_text(*found);

    SecureBytes fresh_key(KEY_BYTES);
    if (RAND_bytes(fresh_key.data(), static_cast<int>(fresh_key.size())) != 1) throw CredentialStorageError();
    add_key_text(account, encode_base64(fresh_key));

    // The key returned is whatever the store gives back, not fresh_key: if another process created
    // the item first, its key is used.
    std::optional<SecureBytes> stored = find_key_text(account);
    if (!stored) throw CredentialStorageError();
    return key_from_text(*stored);
  } catch (const CredentialStorageError&) {
    throw;
  } catch (...) {
    throw CredentialStorageError();
  }
}

}  // namespace kovra
