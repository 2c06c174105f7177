#pragma once
// Where the history files write their next version before it replaces them.

#include <filesystem>

namespace kovra {

// A fresh hidden name in the folder of `path`: "." + its name + "." + the 32
// hexadecimal digits of a new UUID + ".tmp", so that no two writers share a
// temporary.
std::filesystem::path temporary_beside(const std::filesystem::path& path);

}  // namespace kovra
