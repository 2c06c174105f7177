#include "app/domain/material_validation.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cstddef>

#include "app/domain/text.h"
#include "app/domain/value_errors.h"

namespace kovra {
namespace {

constexpr std::size_t MAX_HOST_CHARS = 253;
constexpr int MAX_PORT = 65535;
constexpr int DEFAULT_PORT = 443;

// White space as the link rules define it (the same 29 characters as
// text::is_white_space), inside a character class.
#define KOVRA_WHITE_SPACE_CLASS                                                                               \
  "\\x{0009}-\\x{000D}\\x{001C}-\\x{001F}\\x{0020}\\x{0085}\\x{00A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}" \
  "\\x{2029}\\x{202F}\\x{205F}\\x{3000}"

// Finds link candidates in material text. Letters are ASCII letters of
// either case, written out rather than matched case-insensitively, because
// caseless Unicode matching would also take the Kelvin sign for "k".
// The host may end with one "." (the fully qualified form), which the
// candidate test and the canonical form accept like the plain host.
// The rest of a link stops at white space, "<", ">", quotation marks and the
// full-width punctuation that ends a link in Chinese share texts.
const QString LINK_CANDIDATE = QStringLiteral(
    "(?<![A-Za-z0-9_@])"
    "("
    "[Hh][Tt][Tt][Pp][Ss]?://"
    "(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+"
    "[A-Za-z]{2,63}\\.?"
    "(?::[0-9]{1,5})?"
    "(?:[/?#][^" KOVRA_WHITE_SPACE_CLASS
    "<>\"'"
    "\\x{FF0C}\\x{3002}\\x{FF1B}\\x{FF1A}\\x{FF01}\\x{FF1F}\\x{3001}\\x{FF08}\\x{FF09}"
    "\\x{3010}\\x{3011}\\x{300A}\\x{300B}\\x{201C}\\x{201D}\\x{2018}\\x{2019}]*)?"
    ")");
#undef KOVRA_WHITE_SPACE_CLASS

// Cut off the end of every candidate: ASCII and full-width sentence marks
// and closing brackets.
constexpr char16_t TRAILING_PUNCTUATION[] = {
    u'.',    u',',    u';',    u':',    u'!',    u'?',    u'\uFF0C', u'\u3002', u'\uFF1B', u'\uFF1A', u'\uFF01', u'\uFF1F',
    u'\u3001', u')',  u']',    u'}',    u'\uFF09', u'\uFF3D', u'\u3011', u'\u3009', u'\u300B', u'\u300D', u'\u300F'};

// QRegularExpression objects are reentrant, not thread-safe: one per thread.
const QRegularExpression& link_candidate_pattern() {
  thread_local const QRegularExpression pattern = [] {
    QRegularExpression compiled(LINK_CANDIDATE);
    compiled.optimize();
    return compiled;
  }();
  return pattern;
}

bool is_trailing_punctuation(QChar c) {
  return std::find(std::begin(TRAILING_PUNCTUATION), std::end(TRAILING_PUNCTUATION), c.unicode()) !=
         std::end(TRAILING_PUNCTUATION);
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One host label: 1 to 63 letters, digits and "-", not beginning or ending with "-".
bool is_domain_label(std::string_view label) {
  if (label.empty() || label.size() > 63) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '-'; });
}

// The last host label: 2 to 63 letters.
bool is_top_level_label(std::string_view label) {
  return label.size() >= 2 && label.size() <= 63 && std::all_of(label.begin(), label.end(), is_ascii_letter);
}

std::string_view without_trailing_dots(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

// The port's value for 1 or more ASCII digits from 0 to 65535 (leading zeros
// allowed), else nothing.
std::optional<int> parse_port(std::string_view digits) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_ascii_digit)) return std::nullopt;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  if (value > MAX_PORT) return std::nullopt;
  return value;
}

bool has_scheme_syntax(std::string_view scheme) {
  if (scheme.empty() || !is_ascii_letter(scheme.front())) return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
  });
}

[[noreturn]] void refuse() { throw InvalidValue("invalid material URL"); }

// What the canonical form refuses before the link is split: white space or a
// control character anywhere, a backslash, and "%" without two hexadecimal
// digits after it.
bool has_forbidden_characters(std::string_view raw) {
  const std::optional<std::u32string> code_points = text::decode_utf8(raw);
  if (!code_points) return true;
  for (char32_t c : *code_points) {
    if (c < 0x20 || c == 0x7F || c == U'\\' || text::is_white_space(c)) return true;
  }
  for (std::size_t at = raw.find('%'); at != std::string_view::npos; at = raw.find('%', at + 1)) {
    if (at + 2 >= raw.size() || !is_hex_digit(raw[at + 1]) || !is_hex_digit(raw[at + 2])) return true;
  }
  return false;
}

}  // namespace

namespace detail {

std::optional<LinkParts> split_link(std::string_view link) {
  LinkParts parts;
  std::string_view rest = link;

  const std::size_t colon = link.find(':');
  if (colon != std::string_view::npos && has_scheme_syntax(link.substr(0, colon))) {
    parts.scheme = text::ascii_lower(link.substr(0, colon));
    rest = link.substr(colon + 1);
  }

  if (!parts.scheme.empty() && rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    parts.location = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }

  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);

  std::string_view host_and_port = parts.location;
  if (const std::size_t at = host_and_port.rfind('@'); at != std::string_view::npos) {
    parts.has_user_info = true;
    host_and_port = host_and_port.substr(at + 1);
  }
  // An IP literal is never a valid material host, so a bracket, well-formed
  // or not, ends the split.
  if (host_and_port.find_first_of("[]") != std::string_view::npos) return std::nullopt;

  const std::size_t port_colon = host_and_port.find(':');
  parts.host = text::ascii_lower(host_and_port.substr(0, port_colon));
  if (port_colon != std::string_view::npos) {
    const std::string_view port_text = host_and_port.substr(port_colon + 1);
    if (!port_text.empty()) {
      parts.port = parse_port(port_text);
      if (!parts.port) return std::nullopt;
    }
  }
  return parts;
}

bool is_valid_candidate(std::string_view candidate, bool require_resource) {
  const std::optional<LinkParts> parts = split_link(candidate);
  if (!parts) return false;
  if (parts->scheme != "http" && parts->scheme != "https") return false;
  if (parts->has_user_info) return false;
  if (parts->host.empty() || text::code_point_count(parts->host) > MAX_HOST_CHARS) return false;
  if (parts->host.ends_with("..")) return false;
  if (parts->location.ends_with(':')) return false;

  const std::vector<std::string_view> labels = text::split(without_trailing_dots(parts->host), '.');
  if (labels.size() < 2 || !is_top_level_label(labels.back())) return false;
  if (!std::all_of(labels.begin(), labels.end(), is_domain_label)) return false;
  const std::string_view second_level = labels[labels.size() - 2];
  if (std::none_of(second_level.begin(), second_level.end(), is_ascii_letter)) return false;

  if (parts->port && (*parts->port < 0 || *parts->port > MAX_PORT)) return false;
  if (require_resource && (parts->path.empty() || parts->path == "/") && parts->query.empty()) return false;
  return true;
}

}  // namespace detail

std::string first_valid_link(std::string_view material) {
  if (!text::is_valid_utf8(material)) return {};
  const QString text = QString::fromUtf8(material.data(), static_cast<qsizetype>(material.size()));
  QRegularExpressionMatchIterator matches = link_candidate_pattern().globalMatch(text);
  while (matches.hasNext()) {
    QString candidate = matches.next().captured(1);
    qsizetype end = candidate.size();
    while (end > 0 && is_trailing_punctuation(candidate.at(end - 1))) --end;
    candidate.truncate(end);

    const std::string link = candidate.toStdString();
    if (!detail::is_valid_candidate(link, /*require_resource=*/true)) continue;
    // A link that cannot be normalised could never be fingerprinted or sent;
    // passing it here would fail the whole batch later without naming the line.
    try {
      normalize_material_url(link);
    } catch (const InvalidValue&) {
      continue;
    }
    return link;
  }
  return {};
}

bool contains_valid_link(std::string_view material) { return !first_valid_link(material).empty(); }

std::vector<int> invalid_material_numbers(const std::vector<std::string>& items) {
  std::vector<int> numbers;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!contains_valid_link(items[i])) numbers.push_back(static_cast<int>(i) + 1);
  }
  return numbers;
}

std::string normalize_material_url(std::string_view value) {
  if (!text::is_valid_utf8(value)) throw InvalidValue("material URL must be text");
  const std::string raw = text::strip_white_space(value);
  if (raw.empty() || has_forbidden_characters(raw)) refuse();

  const std::optional<detail::LinkParts> parts = detail::split_link(raw);
  if (!parts || !detail::is_valid_candidate(raw, /*require_resource=*/false)) refuse();

  const std::string_view host = without_trailing_dots(parts->host);
  if (host.empty()) refuse();

  std::string result = "https://";
  result += host;
  if (parts->port && *parts->port != DEFAULT_PORT) result += ":" + std::to_string(*parts->port);
  result += parts->path.empty() ? std::string("/") : parts->path;
  if (!parts->query.empty()) result += "?" + parts->query;
  return result;
}

}  // namespace kovra
