/*
 * Turns platform text into file names and picks a media body's extension. _safe replaces forbidden
 * bytes, trims the front, lets fitted cut by characters and bytes and trim the end, then prefixes
 * a reserved device stem with "_" and refits one character and one byte shorter. _extension
 * rejects page or error answers first, then tries fixed byte signatures, then ftyp brands, and
 * only then the declared type.
 */
#include "app/product/product_file_names.h"

#include <algorithm>
#include <array>
#include <map>

#include "app/domain/text.h"
#include "app/product/product_errors.h"
#include "app/product/product_text.h"

namespace kovra::product {
namespace {

// The byte is tested as unsigned so that UTF-8 bytes of 0x80 and up, which can be negative as
// plain char, are kept rather than replaced.
bool is_forbidden(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' || c == '|' ||
         c == '?' || c == '*';
}

bool is_reserved_device_name(std::string_view stem) {
  // Only ASCII letters are raised, so "com3" becomes "COM3" and is reserved, while "COM0" and
  // "COM10" are not, and multi-byte stems never match.
  const std::string upper = [&] {
    std::string text(stem);
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  }();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

bool starts_with_bytes(std::span<const std::uint8_t> head, std::size_t offset, std::string_view bytes) {
  // A head shorter than the wanted span never matches, so a short body falls through to later
  // checks instead of being read past its end.
  if (head.size() < offset + bytes.size()) return false;
  return std::equal(bytes.begin(), bytes.end(), head.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool is_ascii_white_space(std::uint8_t byte) { return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D); }

// HEIF still images and image sequences, named by their major brand or one
// of the compatible brands that follow it.
bool is_heif(std::span<const std::uint8_t> head) {
  static constexpr std::array<std::string_view, 4> BRANDS{"heic", "heix", "mif1", "msf1"};
  const auto brand_at = [&](std::size_t offset) {
    return std::any_of(BRANDS.begin(), BRANDS.end(),
                       [&](std::string_view brand) { return starts_with_bytes(head, offset, brand); });
  };
  // The major brand sits at offset 8; compatible brands are tried at 16, 20, 24 and 28, the last
  // four-byte slots within the first 32 bytes.
  if (brand_at(8)) return true;
  for (std::size_t offset = 16; offset + 4 <= std::min<std::size_t>(head.size(), 32); offset += 4) {
    if (brand_at(offset)) return true;
  }
  return false;
}

// Trimmed from both ends of a name.
constexpr const char* TRIMMED = " .";

// `name` cut to `max_chars` characters and then to `max_bytes` on a whole
// character, and trimmed at its end after the cut, so that no name ends in
// a space or a full stop and a second pass leaves it as it is.
std::string fitted(std::string_view name, std::size_t max_chars, std::size_t max_bytes) {
  std::string cut = cut_bytes_on_character(cut_code_points(name, max_chars), max_bytes);
  // When the cut holds only spaces and full stops, npos empties it, and _safe then falls back to
  // DEFAULT_NAME.
  const auto last = cut.find_last_not_of(TRIMMED);
  cut.resize(last == std::string::npos ? 0 : last + 1);
  return cut;
}

}  // namespace

std::string declared_media_type(std::string_view content_type) {
  const std::string_view declared = content_type.substr(0, content_type.find(';'));
  return text::ascii_lower(text::strip_white_space(declared));
}

bool is_page_type(std::string_view declared) {
  return declared == "text/html" || declared == "application/json" || declared == "text/plain";
}

std::string _safe(std::string_view value, std::size_t max_bytes) {
  std::string name(value);
  for (char& c : name) {
    if (is_forbidden(c)) c = '_';
  }
  // Only the front is trimmed here, because the cut in fitted can expose a new trailing space or
  // full stop and trims the end itself.
  const auto first = name.find_first_not_of(TRIMMED);
  name.erase(0, first == std::string::npos ? name.size() : first);
  name = fitted(name, MAX_NAME_CHARS, max_bytes);
  if (name.empty()) name = DEFAULT_NAME;
  // The stem ends at the first full stop, so "con.txt" and "Con" both count; with no full stop,
  // npos checks the whole name.
  if (is_reserved_device_name(std::string_view(name).substr(0, name.find('.')))) {
    // The prefix counts against both limits, so the name still passes them.
    name = "_" + fitted(name, MAX_NAME_CHARS - 1, max_bytes > 0 ? max_bytes - 1 : 0);
  }
  return name;
}

std::string _extension(std::string_view content_type, std::span<const std::uint8_t> head) {
  const std::string declared = declared_media_type(content_type);
  // Leading white space is skipped, so " <html" is still rejected, while a head of only white
  // space is not taken as text.
  const auto body_start = std::find_if_not(head.begin(), head.end(), is_ascii_white_space);
  const bool looks_like_text = body_start != head.end() && (*body_start == '<' || *body_start == '{' || *body_start == '[');
  // The page check precedes the signatures, so a declared text/html wins even over bytes that
  // match an image.
  if (is_page_type(declared) || looks_like_text) {
    throw ProductError(PAGE_OR_ERROR_MESSAGE);
  }

  if (starts_with_bytes(head, 0, "\x89PNG\r\n\x1a\n")) return ".png";
  if (starts_with_bytes(head, 0, "\xff\xd8\xff")) return ".jpg";
  if (starts_with_bytes(head, 0, "GIF87a") || starts_with_bytes(head, 0, "GIF89a")) return ".gif";
  if (starts_with_bytes(head, 0, "RIFF") && starts_with_bytes(head, 8, "WEBP")) return ".webp";
  // Any body with "ftyp" at offset 4 is settled here: "avif" at any offset in the first 32 bytes
  // gives .avif, a HEIF brand gives .heic, and anything else gives .mp4.
  if (starts_with_bytes(head, 4, "ftyp")) {
    const std::size_t window = std::min<std::size_t>(head.size(), 32);
    for (std::size_t offset = 0; offset + 4 <= window; ++offset) {
      if (starts_with_bytes(head, offset, "avif")) return ".avif";
    }
    return is_heif(head) ? ".heic" : ".mp4";
  }

  // Reached only when no signature matched; .webm is reachable only this way, as no signature
  // above yields it.
  static const std::map<std::string, std::string, std::less<>> DECLARED{
      {"image/jpeg", ".jpg"}, {"image/png", ".png"},   {"image/webp", ".webp"}, {"image/gif", ".gif"},
      {"image/avif", ".avif"}, {"video/mp4", ".mp4"}, {"video/webm", ".webm"},
  };
  if (const auto found = DECLARED.find(declared); found != DECLARED.end()) return found->second;
  throw ProductError(UNSUPPORTED_FORMAT_MESSAGE);
}

bool is_video_extension(std::string_view extension) { return extension == ".mp4" || extension == ".webm"; }

}  // namespace kovra::product
