/*
 * Finds home folders and expands a leading tilde in paths the user types. The current user's home
 * comes from Qt; another user's comes from the system's user records, which are never looked up on
 * Windows. expand_user takes the name between the tilde and the first separator and picks the
 * lookup by whether that name is empty.
 */
#include "app/platform/home_folder.h"

#include <cerrno>
#include <string>
#include <vector>

#include <QDir>

#include "app/domain/errors.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace kovra {

std::filesystem::path current_home_folder() { return std::filesystem::path(QDir::homePath().toStdString()); }

std::optional<std::filesystem::path> home_folder_of(std::string_view user) {
#if defined(_WIN32)
  (void)user;
  return std::nullopt;
#else
  const std::string name(user);
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it sets no limit, so the buffer then starts at 16384 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd record{};
  passwd* found = nullptr;
  // getpwnam_r fails with ERANGE when the buffer is too small, so the buffer doubles until a call
  // fits or it reaches 1 MiB.
  while (getpwnam_r(name.c_str(), &record, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
#endif
}

namespace {

bool is_separator(char c) {
#if defined(_WIN32)
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

}  // namespace

std::filesystem::path expand_user(std::string_view text) {
  if (text.empty() || text.front() != '~') return std::filesystem::path(std::string(text));
  std::size_t end = 1;
  while (end < text.size() && !is_separator(text[end])) ++end;
  // For "~bob/notes", end is 4, so user is "bob" and the rest is "/notes".
  const std::string_view user = text.substr(1, end - 1);
  std::filesystem::path home;
  if (user.empty()) {
    home = current_home_folder();
  } else if (auto found = home_folder_of(user)) {
    home = *found;
  } else {
    throw ClientError(ErrorCode::LOCAL_STORAGE_ERROR);
  }
  // The rest keeps its separator, as the shell's expansion does.
  return std::filesystem::path(home.string() + std::string(text.substr(end)));
}

}  // namespace kovra
