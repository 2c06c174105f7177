// The Linux key store for real: libsecret's secret-tool against a
// gnome-keyring in a private D-Bus session with a throw-away home folder, so
// the developer's own keyring is never touched and no display is needed.
// A token saved by one process is loaded by another, in a second session
// that unlocks the same keyring file again.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>

#include "tests/support/keyring_session.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

const fs::path PROBE = fs::path(KOVRA_TEST_BINARY_DIR) / "tools" / "credential_probe" / "kovra_credential_probe";

// Defines run: "run <probe-command> <token>" runs the probe with the token on
// standard input and prints "<probe-command> <status>".
constexpr const char* RUN_PROBE = R"(run() {
  status=0
  printf '%s' "$2" | "$PROBE" "$1" "$SESSION_FILE" || status=$?
  echo "$1 $status"
}
)";

class SecretServiceIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = testing::missing_keyring_tool();
    ASSERT_TRUE(missing.empty()) << missing << " is missing: run scripts/setup.sh";
    ASSERT_TRUE(fs::exists(PROBE)) << PROBE;
  }

  fs::path root() const { return fs::path(temp_.path().toStdString()); }
  fs::path session_file() const { return root() / "home/.local/share/Kovra/RudadAzIvuzireduv/session.dat"; }

  // Runs the "run ..." lines in a fresh D-Bus session and keyring daemon;
  // returns "<command> <status>" lines.
  std::string run_session(const std::string& commands) {
    return testing::run_in_keyring_session(root(), RUN_PROBE + commands,
                                           {{"PROBE", PROBE.string()}, {"SESSION_FILE", session_file().string()}});
  }

  QTemporaryDir temp_;
};

TEST_F(SecretServiceIntegrationTest, TokenSavedByOneProcessLoadsInAnotherAfterTheKeyringRestarts) {
  EXPECT_EQ(run_session("run check first-token\n"
                        "run save first-token\n"
                        "run check first-token\n"
                        "run save second-token\n"
                        "run check second-token\n"),
            "check 3\nsave 0\ncheck 0\nsave 0\ncheck 0\n");
  ASSERT_TRUE(fs::exists(session_file()));
  EXPECT_TRUE(fs::exists(root() / "home/.local/share/keyrings"));

  // A new bus and a new daemon: the key comes back from the keyring file.
  EXPECT_EQ(run_session("run check second-token\nrun check first-token\n"), "check 0\ncheck 1\n");
}

}  // namespace
}  // namespace kovra
