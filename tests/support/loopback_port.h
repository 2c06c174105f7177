#pragma once
// A loopback port that nobody listens on right now: a target that refuses
// connections, or a port for a server started later. Another program may
// take it meanwhile; a caller that binds it tries again with a new one.

#include <cstdint>

namespace kovra::testing {

// Throws std::runtime_error when no port can be had.
std::uint16_t free_loopback_port();

}  // namespace kovra::testing
