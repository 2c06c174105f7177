#pragma once
// The Linux key store for real: shell commands run inside a private D-Bus
// session whose gnome-keyring serves the login keyring of a throw-away home
// folder, so the developer's own keyring is never touched and no display is
// needed. A later session over the same folder unlocks the same keyring file
// again, as a new login would.

#include <filesystem>
#include <map>
#include <string>

namespace kovra::testing {

// The tools a keyring session needs, or the first one that is missing
// (empty when all are there).
std::string missing_keyring_tool();

// Runs `commands` (shell) in a fresh session with HOME = root/home and
// XDG_RUNTIME_DIR = root/runtime, the caller's display and session variables
// removed and `environment` added, after the keyring serves the Secret
// Service name. Returns standard output; a session that fails or does not
// finish within a minute is a test failure.
std::string run_in_keyring_session(const std::filesystem::path& root, const std::string& commands,
                                   const std::map<std::string, std::string>& environment = {});

}  // namespace kovra::testing
