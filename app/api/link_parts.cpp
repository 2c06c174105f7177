/*
 * Splits a link into views of its scheme, authority, user info, host, port, path, query and
 * fragment, peeling parts off the text in a fixed order: fragment first, then query, then scheme,
 * then authority, with whatever is left as the path. No part is copied, so the text passed in must
 * outlive the returned LinkParts.
 */
#include "app/api/link_parts.h"

namespace kovra {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_scheme(std::string_view text) {
  if (text.empty() || !is_ascii_letter(text.front())) return false;
  for (char c : text) {
    if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Fills user info, host and port from the authority.
bool split_authority(std::string_view authority, LinkParts& parts) {
  std::string_view host_port = authority;
  // The last "@" ends the user info, so "a@b@h:1" gives user info "a@b", host "h" and port "1".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.user_info = authority.substr(0, at);
    host_port = authority.substr(at + 1);
  }
  const std::size_t open = host_port.find('[');
  const std::size_t close = host_port.find(']');
  // One bracket without the other cannot be split; a colon-separated host is only recognised
  // inside brackets.
  if ((open == std::string_view::npos) != (close == std::string_view::npos)) return false;
  if (open != std::string_view::npos) {
    // IP literal: "[" ... "]" [ ":" port ]
    if (open != 0 || close < open) return false;
    parts.host = host_port.substr(0, close + 1);
    const std::string_view rest = host_port.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    parts.port = rest.substr(1);
    return true;
  }
  // Without brackets the first colon ends the host, so "h:1:2" gives port "1:2" for the caller to
  // judge.
  const std::size_t colon = host_port.find(':');
  parts.host = host_port.substr(0, colon);
  if (colon != std::string_view::npos) parts.port = host_port.substr(colon + 1);
  return true;
}

}  // namespace

std::optional<LinkParts> split_link(std::string_view link) {
  LinkParts parts;
  std::string_view rest = link;

  // The fragment is cut first, so a "?" after "#" stays in the fragment.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    const std::string_view candidate = rest.substr(0, colon);
    // A colon counts as the scheme's end only if no "/" comes before it and the text before it is
    // a well-formed scheme; otherwise, as in "1x:y", everything stays in the path.
    if (candidate.find('/') == std::string_view::npos && is_scheme(candidate)) {
      parts.scheme = candidate;
      rest = rest.substr(colon + 1);
    }
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    const std::size_t slash = rest.find('/');
    parts.authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (!split_authority(*parts.authority, parts)) return std::nullopt;
  }
  parts.path = rest;
  return parts;
}

}  // namespace kovra
