#pragma once
// The Windows protector: the Data Protection API for the current user, with
// the protector's label as DPAPI's optional entropy. The sealed blob is
// exactly DPAPI's output. No call ever shows a prompt: where DPAPI would need
// one, the call fails.

#include <string>
#include <string_view>

#include "app/storage/credential_protector.h"

namespace kovra {

class WindowsDpapiProtector final : public CredentialProtector {
 public:
  static constexpr std::size_t MAX_LABEL_BYTES = 256;

  // Refuses (CredentialStorageError) an empty label or one longer than 256
  // bytes, and every system but Windows, which has no DPAPI.
  explicit WindowsDpapiProtector(std::string_view entropy = SESSION_CREDENTIAL_LABEL);

  // Both refuse empty input before DPAPI is called. Every copy of the data
  // and of the label made for DPAPI, and DPAPI's own output buffer, is wiped
  // whether the call succeeds or fails.
  Bytes protect(const SecureBytes& plaintext) const override;
  // A blob that DPAPI refuses as bad data (another label, another user, a
  // changed byte) raises CorruptProtectedDataError; any other DPAPI failure a
  // plain CredentialStorageError.
  SecureBytes unprotect(const Bytes& sealed) const override;

  std::string repr() const override { return "WindowsDpapiProtector(<redacted>)"; }

 private:
  std::string entropy_;
};

}  // namespace kovra
