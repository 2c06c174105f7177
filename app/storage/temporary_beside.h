#pragma once
// Where the history files write their next version before it replaces them.

#include <cstddef>
#include <filesystem>

namespace kovra {

// The hexadecimal digits in the name of such a temporary, for
// posix::remove_leftover_temporaries (app/platform/sibling_temporary.h).
inline constexpr std::size_t TEMPORARY_BESIDE_DIGITS = 32;

// A fresh hidden name in the folder of `path`: "." + its name + "." + the 32
// hexadecimal digits of a new UUID + ".tmp", so that no two writers share a
// temporary.
std::filesystem::path temporary_beside(const std::filesystem::path& path);

}  // namespace kovra
