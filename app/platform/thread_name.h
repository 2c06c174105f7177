#pragma once
// Names the calling thread, so that debuggers and crash reports show what a
// pool thread is for.

#include <string>

namespace kovra::platform {

// Sets the calling thread's name; a name longer than the system allows is
// shortened (15 bytes on Linux). Failures are ignored.
void set_current_thread_name(const std::string& name);

// The calling thread's name, or empty where it cannot be read.
std::string current_thread_name();

}  // namespace kovra::platform
