#pragma once
// Character-level helpers over UTF-8 text for the engine's cuts and scans.
// A byte that does not begin a well-formed sequence counts as one character
// (U+FFFD), so every helper works on any byte string.

#include <cstddef>
#include <string>
#include <string_view>

namespace kovra::product {

struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;  // bytes it takes
};

// The character that begins at byte `position` (which must be < size).
CodePoint code_point_at(std::string_view text, std::size_t position);

// The last character of a non-empty text.
CodePoint last_code_point(std::string_view text);

// The first `count` characters of `text`.
std::string cut_code_points(std::string_view text, std::size_t count);

// The longest prefix of `text` that ends on a whole character and takes at
// most `max_bytes` bytes.
std::string cut_bytes_on_character(std::string_view text, std::size_t max_bytes);

}  // namespace kovra::product
