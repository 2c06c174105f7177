#pragma once
// The checks every move of a rename or undo must pass: the path rules, and
// the checks of one file against what is on disk right now. Each answers
// with a Chinese message, empty when the move may go ahead; none fails.

#include <filesystem>
#include <optional>
#include <string>

#include "app/rename/rename_journal.h"
#include "app/rename/rename_records.h"

namespace kovra::rename {

// The path rules: both paths absolute and in the same folder, the extension
// kept exactly, not only a change of letter case, neither the journal nor its
// lock file nor a journal temporary, both names valid and not protected.
std::string paths_error(const RenameJournal& journal, const std::filesystem::path& source,
                        const std::filesystem::path& target);

// The path rules, then: a stamp is present, neither path is in use, the file
// at `source` still carries the stamp, and nothing at all has the target name.
std::string move_error(const RenameJournal& journal, const std::filesystem::path& source,
                       const std::filesystem::path& target, const std::optional<FileStamp>& stamp,
                       const Blocked& is_blocked);

}  // namespace kovra::rename
