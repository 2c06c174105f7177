// The task history's sealed links and the fingerprint key file against the
// real Linux key store (gnome-keyring in a private D-Bus session): a link
// saved by one process opens in another and after the keyring restarts; a
// process that cannot reach the key store writes the sealed link back
// unchanged; processes that create the fingerprint key at the same moment
// all get the one published key.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/keyring_session.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

const fs::path PROBE = fs::path(KOVRA_TEST_BINARY_DIR) / "tools" / "history_probe" / "kovra_history_probe";
const std::string LINK = "https://v.example.cn/secret-share?id=7";

// "run <command> <text>" runs the probe on the history file with the text on
// standard input and prints "<command> <status>"; "run_without_key_store"
// does the same with a session bus that does not exist; "fingerprint" prints
// the link's fingerprint under the key file.
constexpr const char* HELPERS = R"(run() {
  status=0
  printf '%s' "$2" | "$PROBE" "$1" "$HISTORY_FILE" || status=$?
  echo "$1 $status"
}
run_without_key_store() {
  status=0
  printf '%s' "$2" | DBUS_SESSION_BUS_ADDRESS="unix:path=$HOME/no-bus" "$PROBE" "$1" "$HISTORY_FILE" || status=$?
  echo "$1 without key store $status"
}
fingerprint() {
  printf '%s' "$LINK" | "$PROBE" fingerprint "$KEY_FILE"
}
)";

class HistorySecretServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = testing::missing_keyring_tool();
    ASSERT_TRUE(missing.empty()) << missing << " is missing: run scripts/setup.sh";
    ASSERT_TRUE(fs::exists(PROBE)) << PROBE;
  }

  fs::path root() const { return fs::path(temp_.path().toStdString()); }
  fs::path state() const { return root() / "home/.rudadazivuzireduv"; }

  std::string run_session(const std::string& commands) {
    return testing::run_in_keyring_session(root(), HELPERS + commands,
                                           {{"PROBE", PROBE.string()},
                                            {"LINK", LINK},
                                            {"HISTORY_FILE", (state() / "local_history.json").string()},
                                            {"KEY_FILE", (state() / "history-fingerprint.key").string()}});
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  QTemporaryDir temp_;
};

TEST_F(HistorySecretServiceTest, SealedLinksAndTheFingerprintKeySurviveProcessesAndKeyringRestarts) {
  const std::vector<std::string> first = lines(run_session(
      "run check \"$LINK\"\n"
      "run save \"$LINK\"\n"
      "run check \"$LINK\"\n"
      "run check https://v.example.cn/other\n"
      "run_without_key_store resave\n"
      "run check \"$LINK\"\n"
      "for i in 1 2 3 4; do fingerprint > \"$HOME/fingerprint-$i\" & done; wait\n"
      "cat \"$HOME\"/fingerprint-* | sort -u\n"));
  ASSERT_EQ(first.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 6),
            (std::vector<std::string>{"check 3", "save 0", "check 0", "check 1", "resave without key store 0",
                                      "check 0"}));
  const std::string fingerprint = first[6];
  EXPECT_EQ(fingerprint.size(), 64u) << "four creating processes, one key: " << fingerprint;

  std::ifstream history(state() / "local_history.json");
  const std::string document((std::istreambuf_iterator<char>(history)), {});
  EXPECT_NE(document.find("protected_submitted_link"), std::string::npos);
  EXPECT_EQ(document.find("secret-share"), std::string::npos) << "no link in the clear";
  struct stat info {};
  ASSERT_EQ(::stat((state() / "history-fingerprint.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // A new bus and a new daemon: the keys come back from the keyring file.
  EXPECT_EQ(lines(run_session("run check \"$LINK\"\nfingerprint\n")),
            (std::vector<std::string>{"check 0", fingerprint}));
}

}  // namespace
}  // namespace kovra
