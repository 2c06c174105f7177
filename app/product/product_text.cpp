#include "app/product/product_text.h"

namespace kovra::product {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

CodePoint code_point_at(std::string_view text, std::size_t position) {
  const auto byte = static_cast<unsigned char>(text[position]);
  if (byte < 0x80) return {byte, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if (byte >= 0xC2 && byte <= 0xDF) {
    length = 2, value = byte & 0x1F, minimum = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    length = 3, value = byte & 0x0F, minimum = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    length = 4, value = byte & 0x07, minimum = 0x10000;
  } else {
    return {U'\uFFFD', 1};
  }
  if (position + length > text.size()) return {U'\uFFFD', 1};
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[position + i]);
    if (!is_continuation(next)) return {U'\uFFFD', 1};
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {U'\uFFFD', 1};
  return {value, length};
}

CodePoint last_code_point(std::string_view text) {
  // A well-formed character is one lead byte and at most three continuation
  // bytes; anything else leaves the last byte standing alone.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  const CodePoint candidate = code_point_at(text, start);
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
    if (next > max_bytes) break;
    position = next;
  }
  return std::string(text.substr(0, position));
}

}  // namespace kovra::product
