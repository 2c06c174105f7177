/*
 * Expands the paths a user chose into a sorted list of distinct files, with warnings. Discovery
 * keeps a stack of pending paths and pops from its end. Folders push their listed entries in
 * reverse sorted order, so the walk is depth-first in sorted order. seen_ holds the path key of
 * every path popped, so a path named twice is examined once. found_ is ordered by key, which fixes
 * the result order. Cancellation, the file limit or a stop from expand_folder ends the walk. A
 * per-path error adds a warning and the walk goes on.
 */
#include "app/rename/file_discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "app/rename/file_identity.h"
#include "app/rename/path_identity.h"
#include "app/rename/rename_errors.h"

namespace kovra::rename {
namespace {

constexpr const char* CANCELLED = "已取消添加文件";

struct ListedEntry {
  std::string name;
  std::string folded;
  bool is_folder = false;
};

class DirectoryStream {
 public:
  explicit DirectoryStream(const std::string& folder) {
    // O_NOFOLLOW makes the open fail when the folder path itself is a symbolic link, which
    // surfaces as a FileError.
    posix::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) throw posix::FileError(errno, "open folder failed");
    stream_ = ::fdopendir(fd.get());
    if (stream_ == nullptr) throw posix::FileError(errno, "list folder failed");
    // The descriptor is released only after fdopendir succeeds, because the DIR then owns it and
    // closedir closes it; on failure UniqueFd still closes it.
    fd.release();
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  ~DirectoryStream() { ::closedir(stream_); }

  DIR* get() const { return stream_; }

 private:
  DIR* stream_ = nullptr;
};

bool is_set(const transfers::ControlEvent* event) { return event != nullptr && event->is_set(); }

// Lists a folder completely; nothing when the cancel event was set on the way.
std::optional<std::vector<ListedEntry>> list_folder(const std::string& folder, const transfers::ControlEvent* cancel) {
  DirectoryStream stream(folder);
  std::vector<ListedEntry> entries;
  while (true) {
    if (is_set(cancel)) return std::nullopt;
    // errno is cleared first because readdir returns null both at the end and on error, and only
    // errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(stream.get());
    if (entry == nullptr) {
      if (errno != 0) throw posix::FileError(errno, "list folder failed");
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    bool is_folder = entry->d_type == DT_DIR;
    // When the file system gives no type, the entry is checked without following links, so a link
    // to a folder counts as a file entry, as it does when d_type reports a link.
    if (entry->d_type == DT_UNKNOWN) {
      struct stat status {};
      if (::fstatat(::dirfd(stream.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        throw posix::FileError(errno, "status of entry failed");
      }
      is_folder = S_ISDIR(status.st_mode);
    }
    entries.push_back({std::string(name), fold_case(name), is_folder});
  }
  return entries;
}

class Discovery {
 public:
  explicit Discovery(const DiscoveryOptions& options) : options_(options) {}

  DiscoveryResult run(const std::vector<std::filesystem::path>& paths) {
    // The chosen paths are taken in ascending key order; of paths with one
    // key, the one given last is taken first and the others are passed over.
    std::vector<std::pair<std::string, std::filesystem::path>> keyed;
    keyed.reserve(paths.size());
    for (const auto& path : paths) keyed.emplace_back(path_key(path), path);
    // Sorting keys in descending order puts the smallest key at the back of the stack, where it is
    // popped first. Stability keeps equal keys in the given order, so the last one given is popped
    // first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [key, path] : keyed) pending_.push_back(std::move(path));

    while (!pending_.empty()) {
      if (is_set(options_.cancel_event)) {
        warnings_.insert(CANCELLED);
        break;
      }
      const std::filesystem::path path = std::move(pending_.back());
      pending_.pop_back();
      std::string key = path_key(path);
      // The key is marked seen before examination, so a path that failed is not retried when it is
      // reached again.
      if (!seen_.insert(key).second) continue;
      if (!examine(path, std::move(key))) break;
    }

    DiscoveryResult result;
    for (auto& [key, path] : found_) result.paths.emplace_back(std::move(path));
    result.warnings.assign(warnings_.begin(), warnings_.end());
    return result;
  }

 private:
  // Examines one path; false when the whole discovery must stop.
  bool examine(const std::filesystem::path& path, std::string key) {
    try {
      const TrustedStatus checked = safe_lstat(path, &trusted_);
      if (S_ISDIR(checked.status.st_mode)) return expand_folder(checked.absolute_path);
      file_stamp(checked.absolute_path, &trusted_);
      // The limit is checked only when one more file arrives. With limit 2, the third file adds
      // the warning and stops the walk, and the first two stay found.
      if (found_.size() >= static_cast<std::size_t>(options_.limit)) {
        warnings_.insert("最多添加 " + std::to_string(options_.limit) + " 个文件，请分批处理");
        return false;
      }
      found_.emplace(std::move(key), checked.absolute_path);
    } catch (const posix::FileError& error) {
      warnings_.insert(error.error_number() == ENOENT ? "部分文件不存在，请重新选择"
                                                      : "部分文件无法读取，请检查访问权限后重试");
    } catch (const RenameValueError& error) {
      warnings_.insert(std::string("已跳过部分文件：") + error.what());
    }
    return true;
  }

  bool expand_folder(const std::string& folder) {
    std::optional<std::vector<ListedEntry>> entries = list_folder(folder, options_.cancel_event);
    if (!entries || is_set(options_.cancel_event)) {
      warnings_.insert(CANCELLED);
      return false;
    }
    // Sorting by the folded name, then the exact name, gives one fixed order even for names that
    // differ only in case.
    std::sort(entries->begin(), entries->end(), [](const ListedEntry& a, const ListedEntry& b) {
      return std::tie(a.folded, a.name) < std::tie(b.folded, b.name);
    });
    // Pushing in reverse leaves the first sorted entry on top of the stack, so it is examined
    // next.
    for (auto entry = entries->rbegin(); entry != entries->rend(); ++entry) {
      if (is_set(options_.cancel_event)) {
        warnings_.insert(CANCELLED);
        break;
      }
      // Without recursion, subfolders are skipped, but a folder the user chose is still listed.
      if (!options_.recursive && entry->is_folder) continue;
      pending_.emplace_back(join_text(folder, entry->name));
    }
    return true;
  }

  // A reference: a Discovery must not outlive the options it was built from.
  const DiscoveryOptions& options_;
  std::vector<std::filesystem::path> pending_;
  std::unordered_set<std::string> seen_;
  std::map<std::string, std::string> found_;
  std::set<std::string> warnings_;
  TrustedFolders trusted_;
};

}  // namespace

DiscoveryResult discover_files(const std::vector<std::filesystem::path>& paths, const DiscoveryOptions& options) {
  // An out-of-range limit returns no paths and one warning without touching the file system.
  if (options.limit < 1 || options.limit > static_cast<std::int64_t>(MAX_FILES)) {
    return DiscoveryResult{{}, {"文件数量上限须为 1 至 5000"}};
  }
  return Discovery(options).run(paths);
}

}  // namespace kovra::rename
