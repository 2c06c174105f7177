#pragma once
// Where the client keeps its per-user state: the session file and the task
// recovery folder live in "Kovra" / "RudadAzIvuzireduv" under the user's
// application-data folder.

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/platform/host_system.h"

namespace kovra::platform {

inline constexpr std::string_view ORGANIZATION_FOLDER = "Kovra";
inline constexpr std::string_view APPLICATION_FOLDER = "RudadAzIvuzireduv";

// The per-user application-data folder of `system` for a user whose home
// folder is `home`: on Windows `local_app_data` (the LOCALAPPDATA variable)
// when given and not empty, else home / "AppData" / "Local"; on macOS
// home / "Library" / "Application Support"; elsewhere home / ".local" / "share".
// Neither tests nor creates anything.
std::filesystem::path app_data_folder(HostSystem system, const std::filesystem::path& home,
                                      const std::optional<std::filesystem::path>& local_app_data);

// The same for the running system and the current user. LOCALAPPDATA is read
// on Windows only.
std::filesystem::path app_data_folder();

// app_data_folder() / "Kovra" / "RudadAzIvuzireduv".
std::filesystem::path application_state_folder();

}  // namespace kovra::platform
