/*
 * Splits URL text into scheme, authority, path, query and fragment by the generic syntax, and
 * joins parts back into text. Authorities whose brackets or Unicode compatibility forms could
 * split differently elsewhere are refused. wire_url and resolve_reference both go through
 * split_url and join_url: the first percent-encodes the non-ASCII bytes of path and query, the
 * second builds a target from the base's and the reference's parts, removing dot segments from
 * every path taken from the reference.
 */
#include "app/transfers/url_parts.h"

#include <QString>
#include <algorithm>

#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/transfers/ip_address.h"

namespace kovra::transfers {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_scheme_character(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

[[noreturn]] void refuse() { throw InvalidValue("URL cannot be split"); }

// "v", hexadecimal digits, ".", then at least one more character.
bool is_ip_future(std::string_view host) {
  // Starts past the 'v' the caller has checked: "v1.x" stops at the '.' at position 2, and with 2
  // > 1 and 3 < 4 it is accepted, while "v1." fails for lack of a character after the dot.
  std::size_t position = 1;
  while (position < host.size() && is_hex_digit(host[position])) ++position;
  return position > 1 && position + 1 < host.size() && host[position] == '.';
}

void check_bracketed_host(std::string_view host) {
  if (!host.empty() && host.front() == 'v') {
    if (!is_ip_future(host)) refuse();
    return;
  }
  const auto address = IpAddress::parse(host);
  if (!address || address->is_v4()) refuse();
}

void check_bracketed_authority(std::string_view authority) {
  const auto at = authority.rfind('@');
  // The host part follows the last '@'. When the brackets stand only in the user part, the else
  // branch takes the plain host, which then fails the bracketed-host check.
  const std::string_view host_and_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  const auto open = host_and_port.find('[');
  std::string_view host;
  if (open != std::string_view::npos) {
    if (open != 0) refuse();  // nothing may stand before the bracket
    const std::string_view bracketed = host_and_port.substr(1);
    const auto close = bracketed.find(']');
    // With no ']' after the '[' (it stood in the user part), the whole rest counts as host and
    // after stays empty.
    host = bracketed.substr(0, close);
    const std::string_view after = close == std::string_view::npos ? std::string_view() : bracketed.substr(close + 1);
    // Only a port separator may follow ']': "[::1]:8080" passes, "[::1]x" is refused.
    if (!after.empty() && after.front() != ':') refuse();
  } else {
    host = host_and_port.substr(0, host_and_port.find(':'));
  }
  check_bracketed_host(host);
}

// A non-ASCII authority must not gain delimiters through compatibility
// normalisation: what a peer would normalise must split the same way.
void check_normalised_authority(std::string_view authority) {
  // Normalisation leaves ASCII text unchanged, so only authorities with bytes of 0x80 or more are
  // checked.
  if (authority.empty() || is_ascii(authority)) return;
  std::string stripped;
  for (char c : authority) {
    // The delimiters already present are removed first, so the check below finds only delimiters
    // that normalisation itself produced.
    if (c != '@' && c != ':' && c != '#' && c != '?') stripped.push_back(c);
  }
  const QString original = QString::fromUtf8(stripped.data(), static_cast<qsizetype>(stripped.size()));
  const QString normalised = original.normalized(QString::NormalizationForm_KC);
  if (normalised == original) return;
  for (QChar delimiter : {QChar('/'), QChar('?'), QChar('#'), QChar('@'), QChar(':')}) {
    if (normalised.contains(delimiter)) refuse();
  }
}

// Input is eaten from the front: each step drops a "." or ".." prefix or moves one segment, with
// its leading '/', to the output. For "/a/b/../c" the output grows to "/a" and "/a/b", falls back
// to "/a" at "/../", then becomes "/a/c".
std::string remove_dot_segments(std::string_view path) {
  std::string input(path);
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.erase(0, 3);
    } else if (input.starts_with("./")) {
      input.erase(0, 2);
    } else if (input.starts_with("/./")) {
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input == "/.." ? "/" : input.substr(3);
      const auto last = output.rfind('/');
      // A ".." above the root empties the output, so "/../x" becomes "/x".
      output.erase(last == std::string::npos ? 0 : last);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      // A leading '/' belongs to the segment, so the search for its end starts after it.
      const auto next = input.find('/', input.front() == '/' ? 1 : 0);
      output += input.substr(0, next);
      input.erase(0, next == std::string::npos ? input.size() : next);
    }
  }
  return output;
}

std::string merge_paths(const UrlParts& base, std::string_view reference_path) {
  if (base.authority && base.path.empty()) return "/" + std::string(reference_path);
  const auto last = base.path.rfind('/');
  // Otherwise the reference replaces everything after the base path's last '/': "/d/e" and "f"
  // give "/d/f"; a base path without '/' is dropped whole.
  return (last == std::string::npos ? std::string() : base.path.substr(0, last + 1)) + std::string(reference_path);
}

}  // namespace

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  // A scheme needs a letter first and only scheme characters before the first ':'; otherwise, as
  // in "a/b:c" or ":x", the colon stays in the path.
  if (const auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 && is_ascii_letter(rest[0]) &&
                                         std::all_of(rest.begin(), rest.begin() + colon, is_scheme_character)) {
    parts.scheme = text::ascii_lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    // The authority runs from after "//" to the first '/', '?' or '#', or to the end of the text.
    const auto end = rest.find_first_of("/?#", 2);
    const std::string_view authority = rest.substr(2, end == std::string_view::npos ? std::string_view::npos : end - 2);
    const bool open = authority.find('[') != std::string_view::npos;
    const bool close = authority.find(']') != std::string_view::npos;
    // An authority with only one of the two bracket characters is refused before any other check.
    if (open != close) refuse();
    if (open) check_bracketed_authority(authority);
    check_normalised_authority(authority);
    parts.authority = std::string(authority);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // The fragment is cut off before the query, so a '?' after the '#' stays in the fragment.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);
  return parts;
}

UrlAuthority split_authority(std::string_view authority) {
  UrlAuthority result;
  // The last '@' ends the user information, so "a@b@host" gives the host "host".
  const auto at = authority.rfind('@');
  result.has_user_information = at != std::string_view::npos;
  const std::string_view host_information = result.has_user_information ? authority.substr(at + 1) : authority;
  std::string_view host;
  std::string_view port;
  if (const auto open = host_information.find('['); open != std::string_view::npos) {
    const std::string_view bracketed = host_information.substr(open + 1);
    const auto close = bracketed.find(']');
    host = bracketed.substr(0, close);
    if (close != std::string_view::npos) {
      const std::string_view after = bracketed.substr(close + 1);
      // Only a ':' after ']' starts the port: "[::1]:80" gives host "::1" and port "80", and the
      // colons inside the brackets are not taken.
      if (const auto colon = after.find(':'); colon != std::string_view::npos) port = after.substr(colon + 1);
    }
    result.bracketed_host = true;
  } else {
    const auto colon = host_information.find(':');
    host = host_information.substr(0, colon);
    if (colon != std::string_view::npos) port = host_information.substr(colon + 1);
  }
  result.host = text::ascii_lower(host);
  // An empty port, as in "host:", stays absent instead of being an empty string.
  if (!port.empty()) result.port = std::string(port);
  return result;
}

std::string join_url(const UrlParts& parts) {
  std::string url;
  // Each part is written only when present, so joining what split_url returns gives back the same
  // text apart from the scheme's case.
  if (!parts.scheme.empty()) url += parts.scheme + ":";
  if (parts.authority) url += "//" + *parts.authority;
  url += parts.path;
  if (parts.query) url += "?" + *parts.query;
  if (parts.fragment) url += "#" + *parts.fragment;
  return url;
}

std::string wire_url(std::string_view url) {
  UrlParts parts = split_url(url);
  const auto encode = [](const std::string& text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // Bytes below 0x80, spaces and '%' among them, pass unchanged; any other byte becomes '%'
      // and two upper-case hex digits, so 0xC3 becomes "%C3".
      if (byte < 0x80) {
        encoded.push_back(c);
      } else {
        encoded += {'%', HEX[byte >> 4], HEX[byte & 0x0F]};
      }
    }
    return encoded;
  };
  parts.path = encode(parts.path);
  if (parts.query) parts.query = encode(*parts.query);
  parts.fragment.reset();
  return join_url(parts);
}

std::string resolve_reference(std::string_view base_text, std::string_view reference_text) {
  const UrlParts base = split_url(base_text);
  const UrlParts reference = split_url(reference_text);
  UrlParts target;
  // A reference with its own scheme is taken whole, with only its dot segments removed; the base
  // plays no part.
  if (!reference.scheme.empty()) {
    target = reference;
    target.path = remove_dot_segments(reference.path);
    return join_url(target);
  }
  target.scheme = base.scheme;
  if (reference.authority) {
    target.authority = reference.authority;
    target.path = remove_dot_segments(reference.path);
    target.query = reference.query;
  } else {
    target.authority = base.authority;
    // An empty reference path keeps the base path, and the base query unless the reference brings
    // one: against "/a?x", "?q" gives "/a?q" and "#f" gives "/a?x#f".
    if (reference.path.empty()) {
      target.path = base.path;
      target.query = reference.query ? reference.query : base.query;
    } else {
      target.path =
          remove_dot_segments(reference.path.starts_with('/') ? reference.path : merge_paths(base, reference.path));
      target.query = reference.query;
    }
  }
  // The fragment comes only from the reference, so a base fragment never carries over.
  target.fragment = reference.fragment;
  return join_url(target);
}

}  // namespace kovra::transfers
