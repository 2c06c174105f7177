#pragma once
// Keeps state files and their folders to the current user: the owner-only
// hardener of state files, the private creation of state folders and the
// tightening of those an earlier version left open.
//
// POSIX systems set the permission bits (0600 for files, 0700 for created
// folders). Windows gives the file a protected access list with one entry
// that grants full access to the user running the program.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/posix_file.h"

namespace kovra {

// Makes the existing regular file at `path` readable and writable by its
// owner only. The file is reached through a descriptor opened without
// following a final symbolic link, and its mode is changed on that
// descriptor, so a link swapped in at `path` is refused (ELOOP) rather than
// followed. Anything but a regular file is refused (posix::EFTYPE_NOT_REGULAR).
// Failures are posix::FileError with the system's error number; the file is
// left as the system left it.
void harden_file_permissions(const std::filesystem::path& path);

// Creates `folder` and every missing parent with mode 0700 (less the umask);
// folders that exist already are left as they are. posix::FileError on
// failure, ENOTDIR when something other than a folder is in the way.
void create_private_folders(const std::filesystem::path& folder);

// Takes every permission of group and others away from the existing folder
// `folder` when it is one of the user's own: a state folder an earlier
// version created open to others. Left as they are, and false: a missing
// folder, a symbolic link (never followed), anything but a folder, a folder
// of another user, and a shared folder with the sticky bit (/tmp). True when
// the mode was changed. posix::FileError when the folder cannot be examined
// or changed. Does nothing on Windows, where folders carry no mode.
bool tighten_private_folder(const std::filesystem::path& folder);

// tighten_private_folder on each of the program's own state folders at
// start; a failure is logged and the next folder tried. Never throws.
void tighten_state_folders(const std::vector<std::filesystem::path>& folders);

// The Windows access-list text that grants full file access to `user_sid`
// alone and blocks inherited entries: "D:P(A;;FA;;;" + sid + ")". The SID
// text must be at most 184 characters of the form "S-" digits followed by 1
// to 15 groups of "-" and digits (ASCII digits, nothing after the last one);
// anything else raises posix::FileError(0, "invalid Windows user SID").
// Usable on every system.
std::string windows_user_only_dacl_sddl(std::string_view user_sid);

#if defined(_WIN32)
// Applies the user-only protected access list through the Windows security
// functions. Failures are posix::FileError with the messages of the failure
// table in owner_only_permissions.cpp and, where Windows gives one, its error
// code.
class WindowsUserOnlyDacl {
 public:
  // Reads the SID of the user who owns the running process.
  WindowsUserOnlyDacl();
  void harden(const std::filesystem::path& path) const;
  static std::string current_user_sid();

 private:
  std::string user_sid_;
};
#endif

}  // namespace kovra
