#pragma once
// The name rules of the batch rename: which file names are acceptable, which
// belong to download and recovery files, which naming fragments a rule may
// carry and whether a whole rule is usable. Each check answers with its
// verdict, never by failing: an empty text means accepted, otherwise the
// Chinese message of the first rule broken. The rules are the same on every
// system (the characters and device names that Windows refuses are refused
// everywhere), so a batch renamed here stays valid on the other systems.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/rename/rename_records.h"

namespace kovra::rename {

// The largest number uniform numbering may produce.
inline constexpr std::int64_t MAX_SEQUENCE = 999999999;
// The most files of one discovery, and the last number tried when the plan
// numbers a taken name.
inline constexpr std::size_t MAX_FILES = 5000;
// The date formats a date rule may use (strftime directives).
inline constexpr std::array<std::string_view, 3> DATE_FORMATS{"%Y%m%d", "%Y-%m-%d", "%Y%m%d_%H%M%S"};

// Empty when `name` is acceptable as one path component, else the message.
// Names are measured in UTF-16 code units (at most 255).
std::string validate_filename(std::string_view name);

// True when `name` has the form of a download temporary, checkpoint or
// recovery file, or one of the engine's own hidden prefixes, in any folder.
bool is_protected_name(std::string_view name);

// Empty when `value` may be put into file names (separator, replacement,
// prefix, suffix), else the message. Measured in code points (at most 255).
std::string fragment_error(std::string_view value);

// Empty when the rule is usable, else the message of the first rule broken.
std::string options_error(const RenameOptions& options);

// True while the rule still lacks the text the user has to type before it
// can name anything: a uniform rule without a name, a replace rule without
// the text to find, a custom date not entered. Such a rule is unfinished
// rather than wrong, so the tab shows its rows as waiting, not as errors.
bool awaits_text(const RenameOptions& options);

}  // namespace kovra::rename
