#pragma once
// Small shell scripts that stand in for system tools in tests.

#include <filesystem>
#include <string_view>

namespace kovra::testing {

// Writes `body` after a "#!/bin/sh" line to folder / name, executable by
// the owner, and returns its path.
std::filesystem::path write_shell_script(const std::filesystem::path& folder, std::string_view name,
                                         std::string_view body);

}  // namespace kovra::testing
