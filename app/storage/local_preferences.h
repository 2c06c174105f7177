#pragma once
// Remembers the last output folder the user chose, in "preferences.json"
// beside the task history:
//   {
//     "version": 1,
//     "output_dir": "<folder text>"
//   }
// UTF-8, two-space indent, non-ASCII written as itself, no final line end
// (CRLF line ends on Windows). The folder text has the home folder expanded
// and no white space at either end; it may be relative.
//
// The store never blocks or bothers the window: a missing or damaged file
// means no folder is remembered, and the callers ignore a failed save. The
// file is a plain preference: written through the fixed temporary
// "preferences.json.tmp" with the system's default permissions and no sync.
// Used from the UI thread only; takes no lock.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace kovra {

inline constexpr std::string_view PREFERENCES_FILE_NAME = "preferences.json";

struct LocalPreferencesStoreOptions {
  // The user's home folder, for a leading "~". Null: QDir::homePath().
  std::function<std::filesystem::path()> home_folder;
};

class LocalPreferencesStore {
 public:
  static constexpr int VERSION = 1;
  static constexpr std::size_t MAX_PATH_CHARS = 4096;  // code points
  static constexpr std::size_t MAX_BYTES = 16384;       // largest file read

  // Touches no file.
  explicit LocalPreferencesStore(std::filesystem::path path, LocalPreferencesStoreOptions options = {});

  const std::filesystem::path& path() const { return path_; }

  // The remembered folder ("~" expanded), or nothing when the file is
  // missing, larger than MAX_BYTES, not a readable regular file, not UTF-8
  // JSON, of another version, or holds no acceptable folder text. Never
  // fails, and never blocks on a special file.
  std::optional<std::filesystem::path> load_output_dir() const;

  // Stores `output_dir` ("~" expanded, white space trimmed).
  // InvalidValue("invalid output directory") for an empty text, one with
  // NUL, longer than MAX_PATH_CHARS or not UTF-8, before any file is
  // touched. Creates the folder of `path` (missing folders owner-only),
  // writes the temporary (never through a link, and only into a regular
  // file) and renames it over the file; posix::FileError on failure, the
  // previous file then unchanged.
  void save_output_dir(const std::filesystem::path& output_dir) const;

  // Non-empty, no NUL, at most MAX_PATH_CHARS code points.
  static bool valid_path_text(std::string_view text);

 private:
  std::filesystem::path expand_home(const std::filesystem::path& folder) const;

  std::filesystem::path path_;
  LocalPreferencesStoreOptions options_;
};

}  // namespace kovra
