/*
 * Checks how app_data_folder picks the base folder for application data from the host system, the
 * home folder and an optional local app data path. LINUX and OTHER ignore that path and use
 * .local/share under home, and MACOS uses Library/Application Support. WINDOWS takes the given
 * path unless it is absent or empty, then falls back to AppData/Local under home. The second test
 * ties application_state_folder to the HOME variable on a Linux host.
 */
#include "app/platform/app_data_paths.h"

#include <gtest/gtest.h>

namespace kovra::platform {
namespace {

TEST(AppDataFolder, PerSystem) {
  const std::filesystem::path home = "/home/ann";
  struct Case {
    HostSystem system;
    std::optional<std::filesystem::path> local_app_data;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {HostSystem::LINUX, std::nullopt, "/home/ann/.local/share"},
      {HostSystem::LINUX, std::filesystem::path("/ignored"), "/home/ann/.local/share"},
      {HostSystem::OTHER, std::nullopt, "/home/ann/.local/share"},
      {HostSystem::MACOS, std::nullopt, "/home/ann/Library/Application Support"},
      {HostSystem::WINDOWS, std::filesystem::path("/data/local"), "/data/local"},
      {HostSystem::WINDOWS, std::filesystem::path(""), "/home/ann/AppData/Local"},
      {HostSystem::WINDOWS, std::nullopt, "/home/ann/AppData/Local"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app_data_folder(c.system, home, c.local_app_data), c.expected) << c.expected;
  }
}

TEST(AppDataFolder, RunningSystemUsesTheHomeFolder) {
  // The expected path holds only on Linux, so the test stops here on any other host.
  ASSERT_EQ(running_system(), HostSystem::LINUX);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(application_state_folder(), std::filesystem::path(home) / ".local/share/Kovra/RudadAzIvuzireduv");
}

}  // namespace
}  // namespace kovra::platform
