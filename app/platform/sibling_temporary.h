#pragma once
// Temporaries written beside a file before they replace it, and the ones a
// killed writer left behind.
//
// A file replaced through a sibling temporary is named "." + the file's
// name + "." + a fixed number of lower-case hexadecimal digits + ".tmp".
// A writer that is killed between creating its temporary and moving it into
// place leaves it behind, up to the file's full size, and nothing else
// would ever remove it. So every writer holds an exclusive lock (flock) on
// its temporary while it lives, and a later write removes the temporaries
// of the same file whose lock nobody holds: a lock goes with the process
// that held it, so a live writer's temporary (another window saving the
// same file) is never taken.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/platform/posix_file.h"

namespace kovra::posix {

// True when `name` is exactly "." + `file_name` + "." + `hex_digits`
// lower-case hexadecimal digits + ".tmp".
bool is_sibling_temporary_name(std::string_view name, std::string_view file_name, std::size_t hex_digits);

// A temporary created by create_locked_temporary: open for reading and
// writing, and locked until its descriptor is closed.
struct LockedTemporary {
  std::filesystem::path path;
  UniqueFd fd;
};

// Creates the temporary that `fresh_path` names, exclusively (never through
// a link), with `mode`, and locks it. Should a clean-up have taken the name
// in the instant between the creation and the lock, a fresh name is tried.
// Throws FileError.
LockedTemporary create_locked_temporary(const std::function<std::filesystem::path()>& fresh_path, unsigned mode);

// Removes the temporaries of `file` (names as is_sibling_temporary_name
// says, in the file's folder) that no live writer holds: only regular files,
// never through a link, and never a temporary whose lock is held. Leaves
// every other entry alone. Never throws: a leftover that cannot be removed
// is only clutter. Gives the names removed.
std::vector<std::string> remove_leftover_temporaries(const std::filesystem::path& file,
                                                     std::size_t hex_digits) noexcept;

}  // namespace kovra::posix
