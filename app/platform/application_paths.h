#pragma once
// Where the running program's own files lie.

#include <filesystem>

namespace kovra {

// The folder of the running executable, absolute, links resolved. Raises
// ConfigurationError when it cannot be found.
std::filesystem::path application_directory();

// The folder "api/resources" beside the executable, which holds the
// service's public-key files; found once and then fixed for the process.
const std::filesystem::path& api_resources_directory();

}  // namespace kovra
