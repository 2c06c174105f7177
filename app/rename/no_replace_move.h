#pragma once
// The one operation that changes a name on disk, and the small checks that
// the rename and undo roads share. A move never replaces anything, never
// follows a link, and moves only the very file that was previewed: the
// folder and the file are pinned by descriptors and identified again before
// the rename, and the result is verified after it.

#include <filesystem>
#include <functional>

#include "app/rename/rename_records.h"

namespace kovra::rename {

// Development seams for tests: called inside the move, right before the
// exclusive rename and right after it (a hook may change the folder, or
// throw to stand for a failure at that point). Only development builds can
// install hooks (BatchRenameService) and call them.
struct MoveHooks {
  std::function<void()> before_rename;
  std::function<void()> after_rename;
};

// Renames `source` to `target` within one folder, atomically, failing when
// anything bears the target name, after proving that the file is still the
// one `expected` describes, and proving it again afterwards; a move whose
// after-check fails is undone at once. Throws posix::FileError; the file is
// then at `source` again unless moving it back failed. MoveKeptAtTarget means
// the move was verified but the old name was taken again meanwhile, so the
// file stays under `target`.
void move_no_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                     const FileStamp& expected, const MoveHooks* hooks = nullptr);

// Whether the file at `path` is a trusted regular file carrying `stamp`;
// never fails (a missing, unreadable or refused path does not match).
bool matches(const std::filesystem::path& path, const FileStamp& stamp);

// Whether nothing at all exists at `path` (a dangling link exists). Throws
// posix::FileError when that cannot be told (no search permission, a
// component that is not a folder).
bool absent(const std::filesystem::path& path);

// Reports one finished file to `progress` when given; its errors are ignored.
void notify(const Progress& progress, std::size_t done, std::size_t total, const RenameResult& result) noexcept;

}  // namespace kovra::rename
