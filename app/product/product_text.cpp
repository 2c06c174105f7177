/*
 * Implements the character helpers on top of text::next_code_point. code_point_at decodes one
 * character or falls back to a one-byte U+FFFD, and the other three helpers step through the text
 * with it, so a malformed byte never stalls or skips a scan.
 */
#include "app/product/product_text.h"

#include <optional>

#include "app/domain/text.h"

namespace kovra::product {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

CodePoint code_point_at(std::string_view text, std::size_t position) {
  std::size_t next = position;
  const std::optional<char32_t> value = text::next_code_point(text, next);
  // A byte that starts no well-formed sequence advances by exactly one, so every loop over
  // code_point_at makes progress.
  if (!value) return {U'\uFFFD', 1};
  return {*value, next - position};
}

CodePoint last_code_point(std::string_view text) {
  // A well-formed character is one lead byte and at most three continuation
  // bytes; anything else leaves the last byte standing alone.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  const CodePoint candidate = code_point_at(text, start);
  // When the backward walk does not reach a character that ends exactly at the end, such as a
  // stray continuation byte after ASCII, the last byte is read alone.
  if (start + candidate.length == text.size()) return candidate;
  return code_point_at(text, text.size() - 1);
}

std::string cut_code_points(std::string_view text, std::size_t count) {
  std::size_t position = 0;
  for (std::size_t taken = 0; taken < count && position < text.size(); ++taken) {
    position += code_point_at(text, position).length;
  }
  return std::string(text.substr(0, position));
}

std::string cut_bytes_on_character(std::string_view text, std::size_t max_bytes) {
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t next = position + code_point_at(text, position).length;
    // Example: "ab" and then a three-byte character, with max_bytes 4, stops at 2, because that
    // character would end at byte 5.
    if (next > max_bytes) break;
    position = next;
  }
  return std::string(text.substr(0, position));
}

}  // namespace kovra::product
