/*
 * Carries out the owner-only rules for state files and folders. On POSIX, a file is hardened
 * through a descriptor opened without following a final link, with a separate route for files
 * their owner may not read. Folders are created from the nearest existing one downward at 0700 and
 * are tightened through a directory descriptor. On Windows, the process user's SID is read from
 * the token, checked by the grammar that builds the SDDL text, and set as a protected DACL.
 */
#include "app/storage/owner_only_permissions.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <vector>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on
#endif

namespace kovra {
namespace {

Q_LOGGING_CATEGORY(owner_only_permissions_log, "app.storage.owner_only_permissions")

constexpr std::size_t MAX_SID_CHARS = 184;
constexpr int MAX_SID_GROUPS = 15;

[[noreturn]] void fail(int error_number, const char* what) { throw posix::FileError(error_number, what); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "S-" digits, then 1 to 15 groups of "-" and digits, and nothing after.
bool is_sid_text(std::string_view sid) {
  if (!sid.starts_with("S-")) return false;
  std::size_t at = 2;
  int groups = -1;  // the first number is no group
  while (true) {
    const std::size_t start = at;
    while (at < sid.size() && is_digit(sid[at])) ++at;
    if (at == start) return false;
    // Example: "S-1-5-21-7" reads 1 as the revision (groups goes from -1 to 0), then 5, 21 and 7,
    // ending at 3 groups. "S-1" ends at 0 and is refused, and a trailing "-" fails the
    // empty-digits check above.
    ++groups;
    if (at == sid.size()) break;
    if (sid[at] != '-') return false;
    ++at;
  }
  return groups >= 1 && groups <= MAX_SID_GROUPS;
}

}  // namespace

std::string windows_user_only_dacl_sddl(std::string_view user_sid) {
  if (user_sid.size() > MAX_SID_CHARS || !is_sid_text(user_sid)) fail(0, "invalid Windows user SID");
  // "D:" opens the DACL, "P" marks it protected so inherited entries are blocked, and the single
  // allow entry grants FA, all file access, to the SID.
  return "D:P(A;;FA;;;" + std::string(user_sid) + ")";
}

#if defined(_WIN32)
namespace {

constexpr DWORD ERROR_INSUFFICIENT_BUFFER_CODE = 122;
constexpr DWORD MAX_TOKEN_INFORMATION_BYTES = 65536;

[[noreturn]] void fail_windows(const char* what, DWORD code = 0) { fail(static_cast<int>(code), what); }

// The first call, with length -1, reports the UTF-8 size including the final NUL. A size of 0
// (failure) or 1 (empty text) gives an empty string; otherwise the second call fills the buffer
// and the resize drops the NUL.
std::string narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size) - 1);
  return out;
}

std::wstring widen(const std::string& text) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(size, 1)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

WindowsUserOnlyDacl::WindowsUserOnlyDacl() : user_sid_(current_user_sid()) {}

std::string WindowsUserOnlyDacl::current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    fail_windows("process token open failed", GetLastError());
  }
  // Closed last, after the SID text is released.
  struct TokenCloser {
    HANDLE handle;
    ~TokenCloser() {
      if (handle) CloseHandle(handle);
    }
  } closer{token};

  // Cleared so the check below sees the error of this size query, not one left by an earlier call.
  SetLastError(0);
  DWORD required = 0;
  if (GetTokenInformation(token, TokenUser, nullptr, 0, &required)) fail_windows("unexpected token information result");
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER_CODE || required < sizeof(TOKEN_USER) ||
      required > MAX_TOKEN_INFORMATION_BYTES) {
    fail_windows("invalid token information size");
  }
  std::vector<std::uint8_t> buffer(required, 0);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), required, &required)) {
    fail_windows("token information read failed", GetLastError());
  }
  TOKEN_USER user{};
  std::memcpy(&user, buffer.data(), sizeof user);
  if (user.User.Sid == nullptr) fail_windows("token user SID is unavailable");

  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user.User.Sid, &text)) fail_windows("SID conversion failed", GetLastError());
  std::string sid;
  // Errors are held in `pending` so that LocalFree below runs before any exception leaves.
  std::exception_ptr pending;
  try {
    sid = text ? narrow(text) : std::string();
    // Checked with the same grammar that harden applies, so a malformed SID fails at construction;
    // the built text is discarded.
    windows_user_only_dacl_sddl(sid);
  } catch (...) {
    pending = std::current_exception();
  }
  // A failed release takes the place of the result and of any error.
  if (text && LocalFree(text) != nullptr) fail_windows("SID cleanup failed");
  if (pending) std::rethrow_exception(pending);
  return sid;
}

// Builds the descriptor from the SDDL text, takes its DACL and sets only that on `path`. The null
// owner, group and SACL arguments leave those parts unchanged, and
// PROTECTED_DACL_SECURITY_INFORMATION stops inherited entries.
void WindowsUserOnlyDacl::harden(const std::filesystem::path& path) const {
  const std::wstring sddl = widen(windows_user_only_dacl_sddl(user_sid_));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ULONG size = 0;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, &size)) {
    fail_windows("security descriptor conversion failed", GetLastError());
  }
  std::exception_ptr pending;
  try {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || dacl == nullptr) {
      fail_windows("security descriptor has no DACL");
    }
    std::wstring target = path.wstring();
    const DWORD status =
        SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              dacl, nullptr);
    if (status != ERROR_SUCCESS) fail_windows("file DACL update failed", status);
  } catch (...) {
    pending = std::current_exception();
  }
  // The descriptor is freed whether or not the update worked, and before any held error is raised.
  if (descriptor && LocalFree(descriptor) != nullptr) fail_windows("security descriptor cleanup failed");
  if (pending) std::rethrow_exception(pending);
}

void harden_file_permissions(const std::filesystem::path& path) { WindowsUserOnlyDacl().harden(path); }

void create_private_folders(const std::filesystem::path& folder) { std::filesystem::create_directories(folder); }

bool tighten_private_folder(const std::filesystem::path&) { return false; }

#else

void harden_file_permissions(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO at `path` from blocking the open; O_NOFOLLOW makes a final link fail
  // it.
  posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid()) {
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) fail(errno, "stat failed");
    if (!S_ISREG(info.st_mode)) fail(posix::EFTYPE_NOT_REGULAR, "not a regular file");
    if (::fchmod(fd.get(), 0600) != 0) fail(errno, "chmod failed");
    return;
  }
  // Only EACCES, an owner without read permission, goes on to the fallback; a link (ELOOP) and
  // every other error are raised.
  if (errno != EACCES) fail(errno, "open failed");

  // A file its owner may not read (mode 0200, 0000): reach it without opening
  // its content and change the mode of exactly the file that was reached.
#if defined(__linux__)
  fd.reset(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) fail(errno, "open failed");
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(errno, "stat failed");
  // O_PATH with O_NOFOLLOW opens a final link itself instead of failing, so links are refused here
  // by their type.
  if (S_ISLNK(info.st_mode)) fail(ELOOP, "symbolic link");
  if (!S_ISREG(info.st_mode)) fail(posix::EFTYPE_NOT_REGULAR, "not a regular file");
  // fchmod does not take a path descriptor; its /proc name is the same file.
  const std::string reached = "/proc/self/fd/" + std::to_string(fd.get());
  if (::chmod(reached.c_str(), 0600) != 0) fail(errno, "chmod failed");
#else
  struct stat info {};
  // Without O_PATH, lstat sees a final link rather than its target, and fchmodat with
  // AT_SYMLINK_NOFOLLOW does not follow one.
  if (::lstat(path.c_str(), &info) != 0) fail(errno, "stat failed");
  if (S_ISLNK(info.st_mode)) fail(ELOOP, "symbolic link");
  if (!S_ISREG(info.st_mode)) fail(posix::EFTYPE_NOT_REGULAR, "not a regular file");
  if (::fchmodat(AT_FDCWD, path.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) fail(errno, "chmod failed");
#endif
}

// Climbs to the nearest existing folder, then creates each missing one on the way back down.
// Example: with only "a" present, "a/b/c" gets ENOENT and recurses to "a/b" (ENOENT), then to "a"
// (exists, returns), then makes "a/b" and then "a/b/c".
void create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path target = folder.lexically_normal();
  if (!target.empty() && !target.has_filename()) target = target.parent_path();  // "a/b/" -> "a/b"
  if (target.empty()) return;

  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) fail(ENOTDIR, "not a folder");
    return;
  }
  if (errno != ENOENT) fail(errno, "stat failed");
  if (target.has_parent_path() && target.parent_path() != target) create_private_folders(target.parent_path());
  // EEXIST is accepted for a folder that appeared between stat and mkdir; the umask still lowers
  // 0700.
  if (::mkdir(target.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "folder creation failed");
}

bool tighten_private_folder(const std::filesystem::path& folder) {
  // The mode is read and changed on the folder that was opened, never on
  // whatever a link at `folder` leads to.
  posix::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    // ELOOP is what O_NOFOLLOW gives for a link; in this case and for ENOENT and ENOTDIR the
    // folder is left as it is.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return false;
    fail(errno, "open failed");
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(errno, "stat failed");
  if (info.st_uid != ::geteuid() || (info.st_mode & S_ISVTX) != 0) return false;
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0) return false;
  // Keeps only the owner bits: 0755 and 0775 both become 0700, and setuid and setgid are dropped
  // too.
  if (::fchmod(fd.get(), info.st_mode & S_IRWXU) != 0) fail(errno, "chmod failed");
  return true;
}

#endif

void tighten_state_folders(const std::vector<std::filesystem::path>& folders) {
  for (const std::filesystem::path& folder : folders) {
    try {
      if (tighten_private_folder(folder)) {
        qCInfo(owner_only_permissions_log, "a state folder open to others was tightened");
      }
    } catch (const posix::FileError& failure) {
      // Paths name the user; the reason alone goes to the log.
      const std::string reason = std::generic_category().message(failure.error_number());
      qCWarning(owner_only_permissions_log, "a state folder could not be tightened: %s", reason.c_str());
    } catch (const std::exception&) {
      qCWarning(owner_only_permissions_log, "a state folder could not be tightened");
    }
  }
}

}  // namespace kovra
