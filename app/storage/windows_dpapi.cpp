#include "app/storage/windows_dpapi.h"

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#endif

namespace kovra {

#if defined(_WIN32)
namespace {

constexpr DWORD CRYPTPROTECT_UI_FORBIDDEN_FLAG = CRYPTPROTECT_UI_FORBIDDEN;

// Runs one DPAPI call on private copies of the input and the label, and
// returns a copy of its output; wipes and frees everything it touched.
SecureBytes transform(const std::uint8_t* data, std::size_t size, const std::string& entropy, bool decrypt) {
  if (size == 0) throw CredentialStorageError();
  SecureBytes input(data, size);
  SecureBytes label(reinterpret_cast<const std::uint8_t*>(entropy.data()), entropy.size());
  DATA_BLOB input_blob{static_cast<DWORD>(input.size()), input.data()};
  DATA_BLOB entropy_blob{static_cast<DWORD>(label.size()), label.data()};
  DATA_BLOB output{0, nullptr};
  LPWSTR description = nullptr;

  BOOL ok = FALSE;
  DWORD error = 0;
  if (decrypt) {
    ok = CryptUnprotectData(&input_blob, &description, &entropy_blob, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN_FLAG, &output);
  } else {
    ok = CryptProtectData(&input_blob, nullptr, &entropy_blob, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN_FLAG,
                          &output);
  }
  if (!ok) error = GetLastError();

  SecureBytes result;
  const bool has_output = ok && output.pbData != nullptr && output.cbData > 0;
  if (has_output) result = SecureBytes(output.pbData, output.cbData);
  if (output.pbData) {
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
  }
  if (description) LocalFree(description);
  // `input` and `label` wipe themselves when they go out of scope.

  if (!ok && decrypt && (error == ERROR_INVALID_DATA || error == static_cast<DWORD>(NTE_BAD_DATA))) {
    throw CorruptProtectedDataError();
  }
  if (!has_output) throw CredentialStorageError();
  return result;
}

}  // namespace

WindowsDpapiProtector::WindowsDpapiProtector(std::string_view entropy) : entropy_(entropy) {
  if (entropy_.empty() || entropy_.size() > MAX_LABEL_BYTES) throw CredentialStorageError();
}

Bytes WindowsDpapiProtector::protect(const SecureBytes& plaintext) const {
  try {
    return transform(plaintext.data(), plaintext.size(), entropy_, false).bytes();
  } catch (const CredentialStorageError&) {
    throw;
  } catch (...) {
    throw CredentialStorageError();
  }
}

SecureBytes WindowsDpapiProtector::unprotect(const Bytes& sealed) const {
  try {
    return transform(sealed.data(), sealed.size(), entropy_, true);
  } catch (const CredentialStorageError&) {
    throw;
  } catch (...) {
    throw CredentialStorageError();
  }
}

#else

// There is no DPAPI here: the protector cannot be built, and its operations
// are never reached.
WindowsDpapiProtector::WindowsDpapiProtector(std::string_view entropy) : entropy_(entropy) {
  throw CredentialStorageError();
}

Bytes WindowsDpapiProtector::protect(const SecureBytes&) const { throw CredentialStorageError(); }

SecureBytes WindowsDpapiProtector::unprotect(const Bytes&) const { throw CredentialStorageError(); }

#endif

}  // namespace kovra
