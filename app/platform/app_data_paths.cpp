/*
 * Finds the per-user application-data folder. The overload with arguments only picks a folder from
 * the system, home folder and optional override it is given; the one without arguments feeds it
 * the running system, Qt's home path and, on Windows only, LOCALAPPDATA. application_state_folder
 * appends the two fixed folder names.
 */
#include "app/platform/app_data_paths.h"

#include <QDir>
#include <QString>

namespace kovra::platform {
namespace {

// Goes through UTF-16 text, which std::filesystem::path converts to its native encoding, so folder
// names with non-ASCII characters keep their characters.
std::filesystem::path to_path(const QString& text) { return std::filesystem::path(text.toStdU16String()); }

}  // namespace

std::filesystem::path app_data_folder(HostSystem system, const std::filesystem::path& home,
                                      const std::optional<std::filesystem::path>& local_app_data) {
  switch (system) {
    case HostSystem::WINDOWS:
      // An unset LOCALAPPDATA reaches here as an empty path and falls back to the home-based
      // folder.
      if (local_app_data && !local_app_data->empty()) return *local_app_data;
      return home / "AppData" / "Local";
    case HostSystem::MACOS:
      return home / "Library" / "Application Support";
    case HostSystem::LINUX:
    case HostSystem::OTHER:
      break;
  }
  // Linux and any other system leave the switch and end here.
  return home / ".local" / "share";
}

std::filesystem::path app_data_folder() {
  std::optional<std::filesystem::path> local_app_data;
  if constexpr (running_system() == HostSystem::WINDOWS) {
    // qEnvironmentVariable gives an empty string for an unset variable, so this path is then empty
    // rather than absent.
    local_app_data = to_path(qEnvironmentVariable("LOCALAPPDATA"));
  }
  return app_data_folder(running_system(), to_path(QDir::homePath()), local_app_data);
}

std::filesystem::path application_state_folder() {
  return app_data_folder() / ORGANIZATION_FOLDER / APPLICATION_FOLDER;
}

}  // namespace kovra::platform
