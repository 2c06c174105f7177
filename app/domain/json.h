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
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/value_errors.h"

namespace kovra {

using Json = nlohmann::ordered_json;

// A document that the strict reader refuses.
class JsonSyntaxError : public InvalidValue {
 public:
  using InvalidValue::InvalidValue;
};

// A document that the strict reader refuses only for nesting deeper than its
// limit (a reader may need to tell it from a document that is not JSON).
class JsonDepthError : public JsonSyntaxError {
 public:
  using JsonSyntaxError::JsonSyntaxError;
};

// A value that the canonical writer does not admit.
class CanonicalJsonError : public InvalidValue {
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

// How much of a long array a reader keeps while it reads.
struct ArrayLimit {
  // The member names from the document down to the array. An array on the
  // way stands for each of its elements: {"tasks", "timeline"} is the
  // "timeline" member of every element of "tasks".
  std::vector<std::string> path;
  // Elements kept: the first ones, or the last ones when `keep_last`.
  std::size_t keep = 0;
  bool keep_last = false;
  // With `each`, the array itself keeps nothing: each element it would keep
  // is handed to `each` as soon as it has been read, so a reader that takes
  // a long array element by element never holds it whole, and what it keeps
  // of the elements is not spread among the remains of a parsed document.
  // `opened`, when set, runs as such an array begins: again for a repeated
  // member, whose last value counts. `keep_last` does not apply then.
  std::function<void()> opened;
  std::function<void(Json&& element)> each;
};

// Like parse_last_member_wins, except that of every array a limit names
// only the elements it keeps are built; the others are read for their
// syntax and dropped at once, so a long array costs no more memory than the
// part a reader uses. The first limit whose path fits an array counts.
Json parse_last_member_wins(std::string_view text, const std::vector<ArrayLimit>& limits,
                            std::size_t max_depth = DEFAULT_MAX_DEPTH);

// Compact form with every character above U+007E written as a lower-case
// "\uxxxx" escape (a surrogate pair above U+FFFF), so the bytes are pure ASCII.
// Throws InvalidValue for text that is not UTF-8.
std::string write_compact_ascii(const Json& value);

// Caps of the canonical form. The defaults are those of the sealed API.
struct CanonicalLimits {
  std::size_t max_bytes = 1048576;                        // whole encoding, in bytes
  std::size_t max_text_code_points = 1048576;             // one text value
  std::size_t max_key_code_points = 128;                  // one member name (never empty)
  std::size_t max_depth = 20;                             // the value itself is at depth 0
  std::int64_t max_integer_magnitude = 9007199254740991;  // 2^53 - 1
};

// Canonical form: no white space, members sorted by the code points of their
// names (UTF-8 byte order, not UTF-16 order), integers in plain decimal, texts
// escaped only where JSON requires it (quotation mark, reverse solidus, \b \f
// \n \r \t, other controls as lower-case \u00xx) and otherwise written as
// they are. Only null, booleans, integers, texts, arrays and objects are
// admitted; numbers with a fraction, ill-formed UTF-8 and anything beyond the
// limits are refused with CanonicalJsonError. The size is known before the
// first byte is written, so the result is never reallocated (no stray copies
// of a secret it may carry) and an oversized value costs no writing.
std::string write_canonical(const Json& value, const CanonicalLimits& limits = {});

// Overwrites every text value inside `value` with zero bytes, for documents
// that carried secrets. Member names are left alone.
void wipe_strings(Json& value);

// True for a JSON integer literal (not a boolean, not a number with a fraction).
inline bool is_integer(const Json& value) { return value.is_number_integer(); }

// The integer value when it fits in 64 signed bits.
bool get_int64(const Json& value, std::int64_t& out);

// True when the object has exactly the given member names, no more, no fewer.
bool has_exact_members(const Json& object, std::initializer_list<std::string_view> names);

}  // namespace json
}  // namespace kovra
