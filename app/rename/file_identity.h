#pragma once
// Which files the batch rename may touch and how a file is recognised again
// later. Both functions only read the file system.
//
// Failures: posix::FileError for a failed file call (ENOENT when a component
// does not exist), RenameValueError for a path or file the rules refuse.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <unordered_set>

#include "app/rename/rename_records.h"

namespace kovra::rename {

struct TrustedStatus {
  std::string absolute_path;  // made absolute, "." and repeated separators dropped; case as given
  struct stat status {};      // of the path itself (lstat)
};

// The folders already proven trustworthy during one discovery or one plan,
// so that the files of one folder do not walk its ancestors again. Only a
// passed check is remembered; a plan is a snapshot anyway, and every move
// checks its file again from the root.
class TrustedFolders {
 public:
  bool contains(const std::string& folder) const { return folders_.contains(folder); }
  void add(std::string folder) { folders_.insert(std::move(folder)); }

 private:
  std::unordered_set<std::string> folders_;
};

// Checks that a path can be trusted: no ".." component, every component a
// valid file name, no symbolic link anywhere from the root down, every
// component above the last a folder. Answers the absolute path and the status
// of the path itself. With `trusted`, folders proven before are not read
// again and folders proven now are added.
TrustedStatus safe_lstat(const std::filesystem::path& path, TrustedFolders* trusted = nullptr);

// The identity of a trusted regular file whose name is not a download
// temporary or recovery name.
FileStamp file_stamp(const std::filesystem::path& path, TrustedFolders* trusted = nullptr);

// The stamp of a status already read.
FileStamp stamp_of(const struct stat& status);

}  // namespace kovra::rename
