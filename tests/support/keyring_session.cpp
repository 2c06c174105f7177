#include "tests/support/keyring_session.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <fstream>

#include "tests/support/fake_tool.h"

namespace kovra::testing {
namespace {

namespace fs = std::filesystem;

// Runs inside dbus-run-session: starts the keyring daemon with its secrets
// component, unlocking (or on first use creating) the login keyring with a
// throw-away password, waits until it serves the Secret Service name (up to
// the wait limit: a busy machine starts it late), then runs the commands
// file given as $1.
constexpr const char* SESSION_SCRIPT = R"(set -eu
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
printf '%s' 'throw-away-test-keyring' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
  tries=$((tries + 1))
  [ "$tries" -lt 1200 ] || { echo 'keyring did not appear on the bus within a minute' >&2; exit 90; }
  sleep 0.05
done
set +e
. "$1"
)";

}  // namespace

std::string missing_keyring_tool() {
  for (const char* tool : {"/usr/bin/secret-tool", "/usr/bin/gnome-keyring-daemon", "/usr/bin/dbus-run-session",
                           "/usr/bin/dbus-send"}) {
    if (!fs::exists(tool)) return tool;
  }
  return {};
}

std::string run_in_keyring_session(const fs::path& root, const std::string& commands,
                                   const std::map<std::string, std::string>& environment) {
  const fs::path script = write_shell_script(root, "keyring-session.sh", SESSION_SCRIPT);
  const fs::path list = root / "keyring-commands.sh";
  std::ofstream(list, std::ios::trunc) << commands;

  QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL",
                           "SSH_AUTH_SOCK", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    variables.remove(name);
  }
  variables.insert("HOME", QString::fromStdString((root / "home").string()));
  variables.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "runtime").string()));
  for (const auto& [name, value] : environment) {
    variables.insert(QString::fromStdString(name), QString::fromStdString(value));
  }

  QProcess session;
  session.setProcessEnvironment(variables);
  session.start("/usr/bin/dbus-run-session",
                {"--", "/bin/sh", QString::fromStdString(script.string()), QString::fromStdString(list.string())});
  // A minute for the keyring to appear and one for the commands.
  if (!session.waitForFinished(120000)) {
    session.kill();
    session.waitForFinished(5000);
    ADD_FAILURE() << "gave up after 120 s waiting for the keyring session to finish";
  }
  EXPECT_EQ(session.exitCode(), 0) << session.readAllStandardError().toStdString();
  return session.readAllStandardOutput().toStdString();
}

}  // namespace kovra::testing
