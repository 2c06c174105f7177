// Whether the program finds a session bus at start, and what it does when
// there is none: its bus clients and the processes it starts are pointed
// at no bus, so that none of them autolaunches one that outlives it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "app/platform/session_bus.h"

namespace kovra::platform {
namespace {

TEST(SessionBus, FoundByItsAddressOrTheRuntimeFoldersSocket) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool socket;  // whether $XDG_RUNTIME_DIR/bus is a socket
    bool present;
  };
  const Case cases[] = {
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"}}, false, true},
      {{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, false, true},
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, true, true},
      {{{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", "/run/user/1000"}}, true, true},
      // Nothing to find: a client would autolaunch a bus.
      {{}, false, false},
      {{}, true, false},
      {{{"DBUS_SESSION_BUS_ADDRESS", ""}}, false, false},
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}}, false, false},
      {{{"XDG_RUNTIME_DIR", ""}}, true, false},
  };
  for (const Case& c : cases) {
    std::filesystem::path asked;
    const bool present = session_bus_present(
        [&c](const char* name) -> std::optional<std::string> {
          const auto found = c.environment.find(name);
          return found == c.environment.end() ? std::nullopt : std::optional<std::string>(found->second);
        },
        [&c, &asked](const std::filesystem::path& path) {
          asked = path;
          return c.socket;
        });
    std::string shown;
    for (const auto& [name, value] : c.environment) shown += name + "=" + value + " ";
    EXPECT_EQ(present, c.present) << shown << (c.socket ? "with" : "without") << " a socket";
    if (!asked.empty()) {
      EXPECT_EQ(asked, std::filesystem::path("/run/user/1000/bus"));
    }
  }
}

// Restores the two variables the start-up step reads.
class BusVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : NAMES) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : NAMES) {
      const auto kept = saved_.find(name);
      if (kept == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, kept->second.c_str(), 1);
      }
    }
  }

  static constexpr const char* NAMES[] = {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};
  std::map<std::string, std::string> saved_;
};

TEST_F(BusVariables, WithoutABusTheProgramPointsItsClientsAtNone) {
  EXPECT_TRUE(keep_session_bus_from_autolaunching());
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), NO_SESSION_BUS_ADDRESS);
  // Done once, it finds its own address and leaves it.
  EXPECT_FALSE(keep_session_bus_from_autolaunching());

  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus", 1);
  EXPECT_FALSE(keep_session_bus_from_autolaunching());
  EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1000/bus");
}

}  // namespace
}  // namespace kovra::platform
