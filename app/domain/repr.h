#pragma once
// Helpers for the debugging text forms of records: "Name(field=value, ...)".
// Texts are quoted, booleans read True/False, absent values None.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/domain/datetime.h"
#include "app/domain/enum_text.h"

namespace kovra::repr {

// `text` between single quotes; quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);
std::string boolean(bool value);
std::string date_time(const DateTime& value);
std::string date_time(const std::optional<DateTime>& value);
std::string integer(const std::optional<std::int64_t>& value);

// A member's value text in single quotes; '<invalid>' for a value that is no member.
template <typename E>
std::string member(E value) {
  return quoted(is_member(value) ? to_text(value) : std::string_view("<invalid>"));
}

}  // namespace kovra::repr
