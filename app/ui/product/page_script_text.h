#pragma once
// The completion value of a capture page script as the capture cycle reads
// it. The engine hands it over as a QString; a page can make that text as
// long as it likes, so one over the limit is refused from its length (and,
// when that is not enough, a count of its characters) before it is ever
// converted to UTF-8.

#include <cstddef>
#include <optional>
#include <string>

class QVariant;

namespace kovra {

// The value's text as UTF-8 when it is a text of at most `max_characters`
// characters (code points; a lone surrogate counts as one); nothing for any
// other value.
std::optional<std::string> page_script_text(const QVariant& value, std::size_t max_characters);

}  // namespace kovra
