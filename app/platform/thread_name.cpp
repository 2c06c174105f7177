/*
 * Sets and reads the calling thread's name through the platform's own call: pthreads on Linux and
 * macOS, the thread description on Windows. On other systems setting does nothing and the name
 * always reads as empty.
 */
#include "app/platform/thread_name.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <array>

namespace kovra::platform {

#if defined(__linux__)
void set_current_thread_name(const std::string& name) {
  // Linux keeps 15 bytes and the terminating NUL.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

std::string current_thread_name() {
  // Sixteen bytes hold the longest Linux name (15 bytes) and its NUL. Any read error gives an
  // empty name.
  std::array<char, 16> buffer{};
  if (::pthread_getname_np(::pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return buffer.data();
}
#elif defined(__APPLE__)
// On macOS the call names only the calling thread, and names are cut to 63 bytes.
void set_current_thread_name(const std::string& name) { ::pthread_setname_np(name.substr(0, 63).c_str()); }

std::string current_thread_name() {
  std::array<char, 64> buffer{};
  if (::pthread_getname_np(::pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return buffer.data();
}
#elif defined(_WIN32)
void set_current_thread_name(const std::string& name) {
  // Each byte becomes one wide character, so ASCII names pass through unchanged.
  const std::wstring wide(name.begin(), name.end());
  ::SetThreadDescription(::GetCurrentThread(), wide.c_str());
}

// The description is never read back here, so the name always reads as empty.
std::string current_thread_name() { return {}; }
#else
void set_current_thread_name(const std::string&) {}
std::string current_thread_name() { return {}; }
#endif

}  // namespace kovra::platform
