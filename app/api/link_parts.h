#pragma once
// Splits a web link into its parts by the generic syntax of RFC 3986:
//   scheme ":" [ "//" authority ] path [ "?" query ] [ "#" fragment ]
//   authority = [ user-info "@" ] host [ ":" port ]
// Nothing is decoded, normalised or checked beyond what the split needs, and
// no white space or control character is skipped: every part is a view into
// the text given, so a check on a part is a check on the very text that will
// be opened.

#include <optional>
#include <string_view>

namespace kovra {

struct LinkParts {
  std::optional<std::string_view> scheme;     // only a well-formed scheme counts
  std::optional<std::string_view> authority;  // present after "//", possibly empty
  std::optional<std::string_view> user_info;  // present when the authority holds "@"
  std::string_view host;                      // an IP literal keeps its brackets
  std::optional<std::string_view> port;       // present after ":", possibly empty
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

// The parts of `link`, or nothing when its authority cannot be split (a
// square bracket without its partner, or text between "]" and the port).
std::optional<LinkParts> split_link(std::string_view link);

}  // namespace kovra
