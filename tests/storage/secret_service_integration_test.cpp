// The Linux key store for real: libsecret's secret-tool against a
// gnome-keyring in a private D-Bus session with a throw-away home folder, so
// the developer's own keyring is never touched and no display is needed.
// A token saved by one process is loaded by another, in a second session
// that unlocks the same keyring file again.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "tests/support/fake_tool.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

const fs::path PROBE = fs::path(KOVRA_TEST_BINARY_DIR) / "tools" / "credential_probe" / "kovra_credential_probe";

// Runs inside dbus-run-session: starts the keyring daemon with its secrets
// component, unlocking (or on first use creating) the login keyring with a
// throw-away password, waits until it serves the Secret Service name, then
// runs each "probe-command token" line of the file given as $1.
constexpr const char* SESSION_SCRIPT = R"(set -eu
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '%s' 'throw-away-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { echo 'keyring did not appear on the bus' >&2; exit 90; }
  sleep 0.05
done
while read -r command token; do
  status=0
  printf '%s' "$token" | "$PROBE" "$command" "$SESSION_FILE" || status=$?
  echo "$command $status"
done < "$1"
)";

class SecretServiceIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/secret-tool", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-run-session",
                             "/usr/bin/dbus-send"}) {
      ASSERT_TRUE(fs::exists(tool)) << tool << " is missing: run scripts/setup.sh";
    }
    ASSERT_TRUE(fs::exists(PROBE)) << PROBE;
    script_ = testing::write_shell_script(root(), "keyring-session.sh", SESSION_SCRIPT);
  }

  fs::path root() const { return fs::path(temp_.path().toStdString()); }
  fs::path session_file() const { return root() / "home/.local/share/Kovra/RudadAzIvuzireduv/session.dat"; }

  // Runs `commands` in a fresh D-Bus session and keyring daemon; returns
  // "<command> <status>" lines.
  std::string run_session(const std::string& commands) {
    const fs::path list = root() / "commands";
    std::ofstream(list) << commands;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                             "SSH_AUTH_SOCK", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      environment.remove(name);
    }
    const QString home = QString::fromStdString((root() / "home").string());
    environment.insert("HOME", home);
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((root() / "runtime").string()));
    environment.insert("PROBE", QString::fromStdString(PROBE.string()));
    environment.insert("SESSION_FILE", QString::fromStdString(session_file().string()));

    QProcess session;
    session.setProcessEnvironment(environment);
    session.start("/usr/bin/dbus-run-session",
                  {"--", "/bin/sh", QString::fromStdString(script_.string()), QString::fromStdString(list.string())});
    if (!session.waitForFinished(60000)) {
      session.kill();
      session.waitForFinished(5000);
      ADD_FAILURE() << "the keyring session did not finish in time";
    }
    EXPECT_EQ(session.exitCode(), 0) << session.readAllStandardError().toStdString();
    return session.readAllStandardOutput().toStdString();
  }

  QTemporaryDir temp_;
  fs::path script_;
};

TEST_F(SecretServiceIntegrationTest, TokenSavedByOneProcessLoadsInAnotherAfterTheKeyringRestarts) {
  EXPECT_EQ(run_session("check first-token\n"
                        "save first-token\n"
                        "check first-token\n"
                        "save second-token\n"
                        "check second-token\n"),
            "check 3\nsave 0\ncheck 0\nsave 0\ncheck 0\n");
  ASSERT_TRUE(fs::exists(session_file()));
  EXPECT_TRUE(fs::exists(root() / "home/.local/share/keyrings"));

  // A new bus and a new daemon: the key comes back from the keyring file.
  EXPECT_EQ(run_session("check second-token\ncheck first-token\n"), "check 0\ncheck 1\n");
}

}  // namespace
}  // namespace kovra
