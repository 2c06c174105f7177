#pragma once
// The new stem of one file under a naming rule. A pure function: it reads no
// file, never sees or changes the extension and never checks the name it
// forms; the preview plan appends the extension and judges the result.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/datetime.h"
#include "app/rename/rename_records.h"

namespace kovra::rename {

// A file name split at its extension: the extension starts at the last dot
// when that dot is neither the first nor the last character ("a.tar.gz" gives
// "a.tar" and ".gz"; ".profile" and "notes." have no extension).
struct NameParts {
  std::string stem;
  std::string extension;  // with its dot, letter case kept; empty when none
};
NameParts split_name(std::string_view name);

// The new stem of `source` (only its final name is used) at input position
// `index` of the plan. `stamp` is read only for the date source "modified",
// `now` (the plan's local wall-clock time) only for "today". The rule must
// have passed options_error. Throws RenameValueError when a uniform number
// passes MAX_SEQUENCE or a modification time has no local date; the result
// may be empty.
std::string target_stem(const std::filesystem::path& source, const RenameOptions& options, std::size_t index,
                        const std::optional<FileStamp>& stamp, const DateTime& now);

}  // namespace kovra::rename
