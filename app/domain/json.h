#pragma once
// The one JSON module of the program. Every file format and wire document is
// read and written through it.
//
// The reader is strict: no byte-order mark, no repeated member name at any
// depth, no trailing content, well-formed UTF-8 only, no lone surrogate
// escapes. Integers, numbers with a fraction or exponent, booleans and null
// stay apart (1 and 1.0 are different values). Objects keep member order.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/domain/value_errors.h"

namespace kovra {

using Json = nlohmann::ordered_json;

// A document that the strict reader refuses.
class JsonSyntaxError : public InvalidValue {
 public:
  using InvalidValue::InvalidValue;
};

namespace json {

inline constexpr std::size_t DEFAULT_MAX_DEPTH = 256;

// Parses one whole JSON document; refuses with JsonSyntaxError.
Json parse_strict(std::string_view text, std::size_t max_depth = DEFAULT_MAX_DEPTH);

// Indented form for state files and copied texts: two spaces per level,
// members in their stored order, ": " after names, non-ASCII written as is,
// no trailing line break. Throws InvalidValue for text that is not UTF-8.
std::string write_indented(const Json& value, int indent = 2);

// Compact form with "," and ":" separators and members in stored order.
std::string write_compact(const Json& value);

// Like parse_strict, except that a repeated member name is accepted and its
// last occurrence counts: for formats whose readers have always taken it so.
Json parse_last_member_wins(std::string_view text, std::size_t max_depth = DEFAULT_MAX_DEPTH);

// Compact form with every character above U+007E written as a lower-case
// "\uxxxx" escape (a surrogate pair above U+FFFF), so the bytes are pure ASCII.
// Throws InvalidValue for text that is not UTF-8.
std::string write_compact_ascii(const Json& value);

// True for a JSON integer literal (not a boolean, not a number with a fraction).
inline bool is_integer(const Json& value) { return value.is_number_integer(); }

// The integer value when it fits in 64 signed bits.
bool get_int64(const Json& value, std::int64_t& out);

// True when the object has exactly the given member names, no more, no fewer.
bool has_exact_members(const Json& object, std::initializer_list<std::string_view> names);

}  // namespace json
}  // namespace kovra
