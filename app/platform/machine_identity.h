#pragma once
// The device's machine digest: a one-way, product-specific identity of 64
// lower-case hexadecimal digits derived from the identifier that the
// operating system keeps for the machine (the registry's MachineGuid on
// Windows, the platform UUID that ioreg reports on macOS, /etc/machine-id on
// Linux). Each provider reads the identifier anew on every call; nothing is
// cached, and construction touches nothing.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "app/domain/secrets.h"
#include "app/ports/machine_identity.h"

namespace kovra::platform {

// Gives the raw identifier text; raises MachineIdentityError (or anything
// else, which the digest turns into MachineIdentityError).
using IdentifierReader = std::function<std::string()>;

// The digest rule shared by every provider: white space trimmed, lower-cased
// (full Unicode mapping), 1 to 1024 code points, no NUL, valid UTF-8; then
// SHA-256 over the 29-byte domain prefix followed by the identifier's UTF-8.
// Every failure is MachineIdentityError.
MachineDigest machine_digest_of(std::string_view identifier);

// One provider type per source. The reader defaults to the system's own.
class IdentifierMachineIdentity : public MachineIdentityProvider {
 public:
  // A MachineIdentityError of the reader passes unchanged; any other failure
  // of the reader or the rule becomes a new MachineIdentityError.
  MachineDigest product_digest() override;
  // A fixed text: never the reader or the identifier.
  virtual std::string repr() const = 0;

 protected:
  explicit IdentifierMachineIdentity(IdentifierReader reader) : reader_(std::move(reader)) {}

 private:
  IdentifierReader reader_;
};

class WindowsMachineIdentityProvider final : public IdentifierMachineIdentity {
 public:
  explicit WindowsMachineIdentityProvider(IdentifierReader reader = {});
  std::string repr() const override { return "WindowsMachineIdentityProvider(<protected>)"; }
};

class MacMachineIdentityProvider final : public IdentifierMachineIdentity {
 public:
  explicit MacMachineIdentityProvider(IdentifierReader reader = {});
  std::string repr() const override { return "MacMachineIdentityProvider(<protected>)"; }
};

class LinuxMachineIdentityProvider final : public IdentifierMachineIdentity {
 public:
  explicit LinuxMachineIdentityProvider(IdentifierReader reader = {});
  std::string repr() const override { return "LinuxMachineIdentityProvider(<protected>)"; }
};

namespace detail {

inline constexpr std::string_view MACHINE_ID_PATH = "/etc/machine-id";
inline constexpr std::string_view IOREG_PATH = "/usr/sbin/ioreg";
inline constexpr std::chrono::milliseconds IOREG_TIME_LIMIT{8000};
// A machine-id holds 32 hex digits and a line feed; a larger file is no
// machine-id and is not read further.
inline constexpr std::size_t MACHINE_ID_MAX_BYTES = 4096;

// The identifier in a machine-id file, read with no link followed and at
// most MACHINE_ID_MAX_BYTES; MachineIdentityError on any failure.
std::string read_linux_machine_id(const std::filesystem::path& path = std::filesystem::path(MACHINE_ID_PATH));
// The first non-empty "IOPlatformUUID" entry of ioreg's output;
// MachineIdentityError when there is none.
std::string platform_uuid_from_ioreg(std::string_view output);
// Runs ioreg directly (no shell, no search path) with "-rd1", "-c",
// "IOPlatformExpertDevice"; a run over the time limit, a non-zero exit
// status or output that is not UTF-8 fails with MachineIdentityError.
std::string read_macos_platform_uuid(const std::filesystem::path& program = std::filesystem::path(IOREG_PATH),
                                     std::chrono::milliseconds time_limit = IOREG_TIME_LIMIT);
// The registry value MachineGuid (64-bit view); MachineIdentityError on every
// system but Windows.
std::string read_machine_guid();

}  // namespace detail
}  // namespace kovra::platform
