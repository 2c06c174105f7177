/*
 * Builds the text pieces that records' repr methods join into "Name(field=value, ...)" forms.
 */
#include "app/domain/repr.h"

#include <cstdio>

namespace kovra::repr {

std::string quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string boolean(bool value) { return value ? "True" : "False"; }

std::string date_time(const DateTime& value) { return value.iso_text(); }

// An absent time reads None, as absent values do throughout.
std::string date_time(const std::optional<DateTime>& value) { return value ? value->iso_text() : "None"; }

std::string integer(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "None"; }

}  // namespace kovra::repr
