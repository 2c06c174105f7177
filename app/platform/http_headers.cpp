/*
 * Keeps header fields as an ordered list of name/value pairs and validates every field on
 * insertion. Lookups scan the whole list and compare names with ASCII case folding. get and
 * value_or take the first match, and get_all takes every match.
 */
#include "app/platform/http_headers.h"

#include <algorithm>

#include "app/domain/value_errors.h"

namespace kovra {
namespace {

// Only A–Z are folded; every other byte, non-ASCII included, compares as it is.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// RFC 9110 token characters.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) {
  for (const auto& [name, value] : fields) add(name, value);
}

bool HttpHeaders::names_equal(std::string_view a, std::string_view b) {
  // The size check comes first, so names of different length never reach the per-character
  // comparison.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool HttpHeaders::is_valid_field(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), is_token_char)) return false;
  // An empty value is allowed. The explicit length 3 keeps NUL among the refused characters.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void HttpHeaders::add(std::string name, std::string value) {
  if (!is_valid_field(name, value)) throw InvalidValue("invalid HTTP header field");
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::set(std::string name, std::string value) {
  // Validation comes before removal, so a refused field leaves the existing fields of that name
  // untouched.
  if (!is_valid_field(name, value)) throw InvalidValue("invalid HTTP header field");
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return names_equal(field.first, name); });
}

bool HttpHeaders::contains(std::string_view name) const { return get(name).has_value(); }

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
  for (const auto& [field_name, value] : fields_) {
    if (names_equal(field_name, name)) return value;
  }
  return std::nullopt;
}

std::string HttpHeaders::value_or(std::string_view name, std::string_view fallback) const {
  auto value = get(name);
  return value ? std::move(*value) : std::string(fallback);
}

std::vector<std::string> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [field_name, value] : fields_) {
    if (names_equal(field_name, name)) values.push_back(value);
  }
  return values;
}

}  // namespace kovra
