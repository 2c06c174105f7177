#pragma once
// Which operating system the client runs on. Components that pick a
// platform implementation take the system as an argument (defaulting to the
// running one), so every branch can be exercised on any build host.

namespace kovra::platform {

enum class HostSystem { MACOS, WINDOWS, LINUX, OTHER };

// The system this binary was built for and runs on.
constexpr HostSystem running_system() {
#if defined(__APPLE__)
  return HostSystem::MACOS;
#elif defined(_WIN32)
  return HostSystem::WINDOWS;
#elif defined(__linux__)
  return HostSystem::LINUX;
#else
  return HostSystem::OTHER;
#endif
}

}  // namespace kovra::platform
