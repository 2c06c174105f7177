/*
 * Decodes and checks UTF-8 one code point at a time through next_code_point. Validation, decoding,
 * counting and UTF-16 measuring all loop on it, and trimming decodes, cuts and re-encodes. Regular
 * expressions go through Qt and are compiled once per pattern and anchoring, in a per-thread
 * cache. The remaining helpers work on bytes: ASCII lower-casing, hexadecimal output, and checking
 * and generating version-4 UUIDs from OpenSSL's random source.
 */
#include "app/domain/text.h"

#include <openssl/rand.h>

#include <QChar>
#include <QRegularExpression>
#include <QString>
#include <map>
#include <stdexcept>

namespace kovra::text {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Leads 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms, and
  // leads above 0xF4 would go past U+10FFFF. Example: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 =
  // 0xE9, which is U+00E9.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    // Every failure advances exactly one byte, so a caller looping to the end resumes at the next
    // byte and always terminates.
    ++pos;
    return std::nullopt;
  }
  if (pos + length > text.size()) {
    ++pos;
    return std::nullopt;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char continuation = byte(pos + i);
    if ((continuation & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    value = (value << 6) | (continuation & 0x3F);
  }
  // The minimum catches overlong three- and four-byte forms. Example: E0 80 80 decodes to 0, which
  // is below 0x800, so it is refused.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return value;
}

// Example: "a,,b" gives "a", "" and "b"; an empty text gives one empty piece; a trailing separator
// gives a trailing empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  while (true) {
    const auto found = text.find(separator);
    pieces.push_back(text.substr(0, found));
    if (found == std::string_view::npos) return pieces;
    text.remove_prefix(found + 1);
  }
}

namespace {


const QRegularExpression& compiled(std::string_view pattern, bool anchored) {
  // There is one cache per thread, keyed by the pattern text and the anchoring flag. std::map
  // nodes do not move, so the returned reference stays valid while the thread lives. An invalid
  // pattern throws std::logic_error and is not cached, so it throws again on every call.
  thread_local std::map<std::pair<std::string, bool>, QRegularExpression> cache;
  const auto key = std::make_pair(std::string(pattern), anchored);
  auto found = cache.find(key);
  if (found == cache.end()) {
    QString source = QString::fromUtf8(pattern.data(), static_cast<qsizetype>(pattern.size()));
    if (anchored) source = QRegularExpression::anchoredPattern(source);
    QRegularExpression expression(source, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid()) throw std::logic_error("invalid regular expression");
    found = cache.emplace(key, std::move(expression)).first;
  }
  return found->second;
}

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!next_code_point(text, pos)) return false;
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto code_point = next_code_point(text, pos);
    if (!code_point) return std::nullopt;
    result.push_back(*code_point);
  }
  return result;
}

// Checks nothing. The sequence overload below refuses surrogates and values above U+10FFFF before
// calling it.
std::string encode_utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Example: U+20AC gives 0xE0 | 0x2 = E2, 0x80 | 0x02 = 82 and 0x80 | 0x2C = AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::optional<std::string> encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out += encode_utf8(cp);
  }
  return out;
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The result is not looked at: a malformed byte advances one and still counts as one.
    next_code_point(text, pos);
    ++count;
  }
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto cp = next_code_point(text, pos);
    // Code points from U+10000 up take a surrogate pair, two units; each malformed byte counts as
    // one.
    units += (cp && *cp >= 0x10000) ? 2 : 1;
  }
  return units;
}

bool is_white_space(char32_t cp) {
  if (QChar::category(cp) == QChar::Separator_Space) return true;
  switch (QChar::direction(cp)) {
    case QChar::DirWS:
    case QChar::DirB:
    case QChar::DirS:
      return true;
    default:
      return false;
  }
}

std::string strip_white_space(std::string_view text) {
  const auto decoded = decode_utf8(text);
  if (!decoded) {
    // Malformed text: trim ASCII white space only, keep every other byte.
    std::size_t begin = 0;
    std::size_t end = text.size();
    // These are tab through carriage return, 0x1C to 0x1F and space.
    const auto ascii_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F); };
    while (begin < end && ascii_space(text[begin])) ++begin;
    while (end > begin && ascii_space(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
  }
  std::size_t begin = 0;
  std::size_t end = decoded->size();
  while (begin < end && is_white_space((*decoded)[begin])) ++begin;
  while (end > begin && is_white_space((*decoded)[end - 1])) --end;
  // The optional is never empty here: decode_utf8 yields only scalar values, and those are all
  // encode_utf8 accepts.
  return *encode_utf8(std::u32string_view(*decoded).substr(begin, end - begin));
}

std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool contains_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool full_match(std::string_view pattern, std::string_view text) {
  return compiled(pattern, true).match(to_qstring(text)).hasMatch();
}

bool search(std::string_view pattern, std::string_view text) {
  return compiled(pattern, false).match(to_qstring(text)).hasMatch();
}

std::string lower_hex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string lower_hex(std::string_view bytes) {
  return lower_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

bool is_lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool is_canonical_uuid4(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 is the version digit and index 19 the variant digit, the two places new_uuid4 sets.
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

std::string new_uuid4() {
  std::uint8_t bytes[16];
  // Throws when OpenSSL cannot supply the bytes; no id is made from any other source.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("random source unavailable");
  // Byte 6 becomes hex characters 12 and 13, which are text index 14 after two hyphens, so its
  // high nibble 4 is the version digit. The top bits 10 of byte 8 make text index 19 one of 8, 9,
  // a or b, so every result passes is_canonical_uuid4.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  const std::string hex = lower_hex(bytes, sizeof bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

}  // namespace kovra::text
