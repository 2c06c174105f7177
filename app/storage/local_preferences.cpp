/*
 * Keeps the chosen output folder in a small versioned JSON file. Loading reads at most MAX_BYTES
 * from a regular file, requires a "version" equal to VERSION and a usable "output_dir" string,
 * expands a leading "~" through the home-folder callback, and answers nothing on any failure.
 * Saving expands and checks the folder the same way, writes the document to a sibling ".tmp" file,
 * then renames it over the target so the file is replaced whole.
 */
#include "app/storage/local_preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <cerrno>
#include <string>

#include "app/domain/json.h"
#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/platform/posix_file.h"
#include "app/storage/owner_only_permissions.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(int error_number, const char* what) { throw posix::FileError(error_number, what); }

// The whole file when it is a regular file of at most `limit` bytes; links
// are followed, special files are refused without blocking.
std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > limit) return std::nullopt;

  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then checks the
  // file actually opened, which may differ from the one just stat'd.
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // One byte more than the limit is read, so a file that grew after the stat is caught: with limit
  // 4 and a file now 6 bytes long, the 5-byte buffer fills, total is 5 and the file is refused.
  std::string content(limit + 1, '\0');
  std::size_t total = 0;
  while (total < content.size()) {
    const ssize_t n = ::read(fd.get(), content.data() + total, content.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total > limit) return std::nullopt;
  content.resize(total);
  return content;
}

}  // namespace

LocalPreferencesStore::LocalPreferencesStore(fs::path path, LocalPreferencesStoreOptions options)
    : path_(std::move(path)), options_(std::move(options)) {
  // Both loading and saving call this callback, so it is set here when the options leave it empty.
  if (!options_.home_folder) options_.home_folder = [] { return fs::path(QDir::homePath().toStdString()); };
}

bool LocalPreferencesStore::valid_path_text(std::string_view text) {
  return !text.empty() && !text::contains_nul(text) && text::code_point_count(text) <= MAX_PATH_CHARS;
}

fs::path LocalPreferencesStore::expand_home(const fs::path& folder) const {
  const std::string text = folder.string();
  if (text != "~" && !text.starts_with("~/")) return folder;  // "~name" is left as written
  std::string home = options_.home_folder().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (text == "~") return fs::path(home);
  // With home "/" only the text after "~" is kept, so "~/x" gives "/x" rather than "//x"; with
  // home "/home/u/" trimmed to "/home/u" it gives "/home/u/x".
  return fs::path(home == "/" ? text.substr(1) : home + text.substr(1));
}

std::optional<fs::path> LocalPreferencesStore::load_output_dir() const {
  try {
    const std::optional<std::string> content = read_small_file(path_, MAX_BYTES);
    if (!content) return std::nullopt;
    const Json document = json::parse_last_member_wins(*content);
    if (!document.is_object()) return std::nullopt;
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer() || version->get<std::int64_t>() != VERSION) {
      return std::nullopt;
    }
    const auto stored = document.find("output_dir");
    if (stored == document.end() || !stored->is_string()) return std::nullopt;
    const std::string text = text::strip_white_space(stored->get_ref<const std::string&>());
    if (!valid_path_text(text)) return std::nullopt;
    return expand_home(fs::path(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void LocalPreferencesStore::save_output_dir(const fs::path& output_dir) const {
  const std::string text = text::strip_white_space(expand_home(output_dir).string());
  if (!valid_path_text(text) || !text::is_valid_utf8(text)) throw InvalidValue("invalid output directory");

  Json document = Json::object();
  document["version"] = VERSION;
  document["output_dir"] = text;
  std::string content = json::write_indented(document, 2);
#if defined(_WIN32)
  // The layout's line breaks only: breaks inside the text are escaped.
  std::string crlf;
  for (char c : content) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  content = std::move(crlf);
#endif

  create_private_folders(path_.parent_path());
  const fs::path temporary = path_.parent_path() / (path_.filename().string() + ".tmp");
  // A fixed name that another user could have placed first: never write
  // through a link or into anything but a regular file.
  posix::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd.valid()) fail(errno, "open temporary failed");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(errno, "stat failed");
  if (!S_ISREG(info.st_mode)) fail(posix::EFTYPE_NOT_REGULAR, "temporary is not a regular file");
  // Truncating only after the regular-file check means nothing found at the fixed name is cut
  // short before it is known to be a plain file.
  if (::ftruncate(fd.get(), 0) != 0) fail(errno, "truncate failed");
  posix::write_all(fd.get(), content);
  // Release hands the descriptor over so it is closed once and a failing close, which can report a
  // lost write, fails the save.
  if (::close(fd.release()) != 0) fail(errno, "close failed");
  // Readers see either the old file or the complete new one.
  if (::rename(temporary.c_str(), path_.c_str()) != 0) fail(errno, "rename failed");
}

}  // namespace kovra
