/*
 * Decides at start-up whether a D-Bus session bus exists and, when none does, points
 * DBUS_SESSION_BUS_ADDRESS at an unusable transport; the check takes its environment and socket
 * test as functions so it can run without the real ones.
 */
#include "app/platform/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>

namespace kovra::platform {

bool session_bus_present(const EnvironmentValue& environment, const SocketCheck& is_socket) {
  const std::optional<std::string> address = environment("DBUS_SESSION_BUS_ADDRESS");
  if (address && !address->empty()) return true;
  const std::optional<std::string> runtime = environment("XDG_RUNTIME_DIR");
  // Only a socket counts; a plain file or folder named bus there does not.
  return runtime && !runtime->empty() && is_socket(std::filesystem::path(*runtime) / "bus");
}

bool keep_session_bus_from_autolaunching() {
  const auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const auto is_socket = [](const std::filesystem::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
  };
  if (session_bus_present(environment, is_socket)) return false;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", NO_SESSION_BUS_ADDRESS, 1);
  return true;
}

}  // namespace kovra::platform
