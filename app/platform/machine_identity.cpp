/*
 * Turns the operating system's machine identifier into a product-specific SHA-256 digest. Each
 * provider holds a reader fixed at construction; product_digest calls it, passes the text through
 * machine_digest_of and narrows failures to MachineIdentityError. The detail readers fetch the
 * text from a file, ioreg's output or the registry and wrap their own failures the same way, so no
 * error carries a cause that might reveal the identifier.
 */
#include "app/platform/machine_identity.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <regex>
#include <vector>

#include "app/domain/errors.h"
#include "app/domain/text.h"
#include "app/platform/crypto.h"
#include "app/platform/posix_file.h"
#include "app/platform/tool_runner.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kovra::platform {
namespace {

// The domain-separation prefix: 28 ASCII bytes and one NUL.
constexpr std::string_view DOMAIN_PREFIX{"tobvyrmszaquelfni-pewdukt-x8\0", 29};
constexpr std::size_t MAX_IDENTIFIER_CODE_POINTS = 1024;

// Lower-cases in the root locale, so the result is the same whatever the user's language settings.
std::string unicode_lower(const std::string& text) {
  icu::UnicodeString value = icu::UnicodeString::fromUTF8(text);
  value.toLower(icu::Locale::getRoot());
  std::string lowered;
  value.toUTF8String(lowered);
  return lowered;
}

}  // namespace

MachineDigest machine_digest_of(std::string_view identifier) {
  if (!text::is_valid_utf8(identifier)) throw MachineIdentityError();
  const std::string normalised = unicode_lower(text::strip_white_space(identifier));
  const std::size_t length = text::code_point_count(normalised);
  // Checked after trimming and lower-casing, since full case mapping can lengthen text; an
  // identifier of only white space fails here.
  if (length == 0 || length > MAX_IDENTIFIER_CODE_POINTS || text::contains_nul(normalised)) {
    throw MachineIdentityError();
  }
  // The prefix makes the digest differ from one of the bare identifier; the string_view's explicit
  // length of 29 keeps its trailing NUL in the input.
  std::string input(DOMAIN_PREFIX);
  input += normalised;
  const Bytes digest = crypto::sha256(input);
  return MachineDigest(text::lower_hex(digest.data(), digest.size()));
}

MachineDigest IdentifierMachineIdentity::product_digest() {
  try {
    return machine_digest_of(reader_());
  } catch (const MachineIdentityError&) {
    throw;
  } catch (...) {
    // Whatever else went wrong is reported as the identity being unavailable;
    // the cause is dropped, as it may name the identifier.
    throw MachineIdentityError();
  }
}

// An empty reader is replaced by the system's own; the lambda defers the read to each
// product_digest call.
WindowsMachineIdentityProvider::WindowsMachineIdentityProvider(IdentifierReader reader)
    : IdentifierMachineIdentity(reader ? std::move(reader)
                                       : IdentifierReader([] { return detail::read_machine_guid(); })) {}

MacMachineIdentityProvider::MacMachineIdentityProvider(IdentifierReader reader)
    : IdentifierMachineIdentity(reader ? std::move(reader)
                                       : IdentifierReader([] { return detail::read_macos_platform_uuid(); })) {}

LinuxMachineIdentityProvider::LinuxMachineIdentityProvider(IdentifierReader reader)
    : IdentifierMachineIdentity(reader ? std::move(reader)
                                       : IdentifierReader([] { return detail::read_linux_machine_id(); })) {}

namespace detail {

std::string read_linux_machine_id(const std::filesystem::path& path) {
  try {
    const Bytes bytes = posix::read_regular_file(path, MACHINE_ID_MAX_BYTES);
    return to_string(bytes);
  } catch (...) {
    throw MachineIdentityError();
  }
}

std::string platform_uuid_from_ioreg(std::string_view output) {
  static const std::regex entry("\"IOPlatformUUID\"\\s*=\\s*\"([^\"]+)\"");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(output.begin(), output.end(), match, entry)) throw MachineIdentityError();
  // The pattern's [^"]+ makes the captured value non-empty; only the first entry in the output is
  // used.
  return match[1].str();
}

std::string read_macos_platform_uuid(const std::filesystem::path& program, std::chrono::milliseconds time_limit) {
  try {
    const ToolRun run = run_tool(program, {"-rd1", "-c", "IOPlatformExpertDevice"}, {}, time_limit);
    const std::string output(reinterpret_cast<const char*>(run.standard_output.data()), run.standard_output.size());
    if (run.exit_status != 0 || !text::is_valid_utf8(output) || !text::is_valid_utf8(run.standard_error)) {
      throw MachineIdentityError();
    }
    return platform_uuid_from_ioreg(output);
  } catch (...) {
    throw MachineIdentityError();
  }
}

std::string read_machine_guid() {
#ifdef _WIN32
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
      ERROR_SUCCESS) {
    throw MachineIdentityError();
  }
  DWORD type = 0;
  DWORD size = 0;
  std::wstring value;
  // The first call, with no buffer, only asks for the value's size in bytes; the second fills a
  // buffer of that many bytes counted as wide characters.
  LONG status = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && type == REG_SZ && size > 0) {
    value.resize(size / sizeof(wchar_t));
    status = RegQueryValueExW(key, L"MachineGuid", nullptr, &type, reinterpret_cast<LPBYTE>(value.data()), &size);
  }
  RegCloseKey(key);
  // Terminating NULs counted in the size are stripped next, since machine_digest_of refuses any
  // NUL.
  if (status != ERROR_SUCCESS || type != REG_SZ) throw MachineIdentityError();
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  // A sizing call gives the UTF-8 length; WC_ERR_INVALID_CHARS makes a lone surrogate fail with 0
  // instead of being replaced.
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) throw MachineIdentityError();
  std::string utf8(static_cast<std::size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(value.size()), utf8.data(), needed,
                      nullptr, nullptr);
  return utf8;
#else
  throw MachineIdentityError();
#endif
}

}  // namespace detail
}  // namespace kovra::platform
