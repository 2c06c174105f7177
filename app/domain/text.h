#pragma once
// Text helpers for the UTF-8 strings that the core holds. Lengths are counted
// in Unicode code points unless a caller says otherwise.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::text {

// True when `text` is well-formed UTF-8 holding only Unicode scalar values
// (no surrogate code points, no overlong forms, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Code points of well-formed UTF-8; nothing when the text is not well-formed.
std::optional<std::u32string> decode_utf8(std::string_view text);

// Decodes the code point that begins at byte `pos` (which must be < size) and
// advances `pos` past it; on a malformed sequence returns nothing and advances
// by one byte.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos);

// The pieces of `text` between the `separator` bytes, empty ones included
// (one piece for a text without a separator); they view `text`.
std::vector<std::string_view> split(std::string_view text, char separator);

// UTF-8 of a sequence of code points. Surrogates and values above U+10FFFF
// are not scalar values and make the result nothing.
std::optional<std::string> encode_utf8(std::u32string_view code_points);
std::string encode_utf8(char32_t code_point);

// Number of code points in well-formed UTF-8 (each malformed byte counts as one).
std::size_t code_point_count(std::string_view text);

// Number of UTF-16 code units the text takes (for budgets that are set in them).
std::size_t utf16_length(std::string_view text);

// The white-space class used for trimming: general category Zs, or
// bidirectional class WS, B or S. Qt's own notion of space differs from it.
bool is_white_space(char32_t code_point);

// `text` without white space at either end.
std::string strip_white_space(std::string_view text);

// `text` with ASCII capital letters made small; every other byte unchanged
// (host names, schemes and media types compare this way).
std::string ascii_lower(std::string_view text);

// True when `text` holds U+0000.
bool contains_nul(std::string_view text);

// True when the whole of `text` matches the regular expression `pattern`
// (anchored at the start and at the true end of the text: a trailing line
// break is not skipped).
bool full_match(std::string_view pattern, std::string_view text);

// True when `pattern` matches anywhere inside `text`.
bool search(std::string_view pattern, std::string_view text);

// Lower-case hexadecimal digits of `bytes`.
std::string lower_hex(const std::uint8_t* bytes, std::size_t size);
std::string lower_hex(std::string_view bytes);

// True when `text` is exactly `length` characters of 0-9 and a-f.
bool is_lower_hex(std::string_view text, std::size_t length);

// True when `text` is the 36-character lower-case text of a version-4 UUID
// with variant digit 8, 9, a or b.
bool is_canonical_uuid4(std::string_view text);

// A fresh random version-4 UUID in its 36-character lower-case text form.
std::string new_uuid4();

}  // namespace kovra::text
