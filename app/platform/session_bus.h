#pragma once
// The user's D-Bus session bus as the program finds it at start. Where there
// is none (a bare X server, a remote display, a test's Xvfb), the first
// client of the bus would start one of its own through
// "dbus-launch --autolaunch": libdbus for Qt's accessibility bridge and the
// web engine, GDBus for the key store's tool. That dbus-launch and its
// dbus-daemon belong to the X display, not to the program, and outlive it.
// The program therefore points its bus clients, and the processes it
// starts, at no bus at all: what needs the bus then finds none, as on a
// system without a session (accessibility has no bus to speak to, and the
// key store is unavailable, which the stores already fall back from).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kovra::platform {

// The address given to the bus clients when there is no bus: a transport
// no client knows, which fails at once and starts nothing.
inline constexpr const char* NO_SESSION_BUS_ADDRESS = "disabled:";

using EnvironmentValue = std::function<std::optional<std::string>(const char* name)>;
using SocketCheck = std::function<bool(const std::filesystem::path&)>;

// Whether a session bus is there as its clients look for it: a non-empty
// DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in a non-empty
// XDG_RUNTIME_DIR.
bool session_bus_present(const EnvironmentValue& environment, const SocketCheck& is_socket);

// The start-up step, before the application object exists: with no session
// bus present, DBUS_SESSION_BUS_ADDRESS becomes NO_SESSION_BUS_ADDRESS for
// this process and everything it starts. Returns whether it did so.
bool keep_session_bus_from_autolaunching();

}  // namespace kovra::platform
