#pragma once
// Splitting and joining of URL texts by the generic URL syntax, and the
// resolution of a redirect's reference against the URL it came from. The
// splitter refuses, with InvalidValue, the texts that cannot be split at all
// (unbalanced brackets, a bracketed host that is no IPv6 or IPvFuture
// literal, text around the brackets, an authority that Unicode
// normalisation would give new delimiters).

#include <optional>
#include <string>
#include <string_view>

namespace kovra::transfers {

struct UrlParts {
  std::string scheme;                    // lower-cased; empty when there is none
  std::optional<std::string> authority;  // present when the text has "//" after the scheme
  std::string path;
  std::optional<std::string> query;     // after "?", when there is one
  std::optional<std::string> fragment;  // after "#", when there is one
};

// What the authority names.
struct UrlAuthority {
  bool has_user_information = false;  // an "@" anywhere in the authority
  // Lower-cased, without the brackets of an IP literal; may be empty.
  std::string host;
  bool bracketed_host = false;
  // The text after the port's ":"; nothing when there is no ":" or nothing after it.
  std::optional<std::string> port;
};

UrlParts split_url(std::string_view url);
UrlAuthority split_authority(std::string_view authority);

// The URL text again from its parts.
std::string join_url(const UrlParts& parts);

// The URL as it goes on the wire: bytes above 0x7F of the path and query
// percent-encoded, as HTTP requires, the fragment dropped; everything else
// as written.
std::string wire_url(std::string_view url);

// `reference` resolved against the absolute `base` by standard reference
// resolution (absolute, scheme-relative, absolute-path and relative
// references alike), dot segments removed.
std::string resolve_reference(std::string_view base, std::string_view reference);

}  // namespace kovra::transfers
