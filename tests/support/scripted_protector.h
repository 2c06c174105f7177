#pragma once
// A protector for store tests: by default it seals reversibly (a marker and
// the bytes with every bit flipped, so no plaintext shows in a file) and
// refuses foreign input as corrupt; each test may script either operation
// and reads how often each ran.

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>

#include "app/storage/credential_protector.h"

namespace kovra::testing {

class ScriptedSealer : public CredentialProtector {
 public:
  static constexpr std::string_view MARKER = "SEALED:";

  static Bytes seal(const SecureBytes& plaintext) {
    Bytes out(MARKER.begin(), MARKER.end());
    for (std::uint8_t byte : plaintext.bytes()) out.push_back(static_cast<std::uint8_t>(~byte));
    return out;
  }
  static SecureBytes open(const Bytes& sealed) {
    if (sealed.size() <= MARKER.size() || !std::equal(MARKER.begin(), MARKER.end(), sealed.begin())) {
      throw CorruptProtectedDataError();
    }
    SecureBytes out(sealed.size() - MARKER.size());
    for (std::size_t i = 0; i < out.size(); ++i) out.data()[i] = static_cast<std::uint8_t>(~sealed[MARKER.size() + i]);
    return out;
  }

  std::function<Bytes(const SecureBytes&)> on_protect = seal;
  std::function<SecureBytes(const Bytes&)> on_unprotect = open;

  Bytes protect(const SecureBytes& plaintext) const override {
    ++protect_calls;
    return on_protect(plaintext);
  }
  SecureBytes unprotect(const Bytes& sealed) const override {
    ++unprotect_calls;
    return on_unprotect(sealed);
  }
  std::string repr() const override { return "ScriptedSealer(<redacted>)"; }

  mutable std::atomic<int> protect_calls{0};
  mutable std::atomic<int> unprotect_calls{0};
};

}  // namespace kovra::testing
