#pragma once
// Which pasted material holds a usable web link, and the canonical form of a
// link. Pure functions over UTF-8 text, safe on any thread.
//
// Material is one item of the paste box: a bare link or a whole share text,
// mostly Chinese. There is no list of accepted hosts: any "http" or "https"
// link counts whose host is a well-formed domain name ending in a top-level
// label of 2 to 63 letters, the label before it holding at least one letter,
// written with or without one trailing ".".
// IP addresses, user information and (when a resource is required) links
// that name nothing on the host (no path beyond "/" and no query) are refused.
//
// Callers:
// - the submission road numbers the items without a link
//   (invalid_material_numbers) and takes each item's link (first_valid_link);
// - the task service takes the link of each task it creates or restores
//   (first_valid_link);
// - the history fingerprint keys the canonical form (normalize_material_url),
//   so links that differ only in scheme, host case, an explicit port 443, a
//   trailing "." on the host, an empty path or the fragment share one
//   fingerprint.
//
// Every link that first_valid_link returns also normalises, so a task built
// from it can always be fingerprinted.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kovra {

// The first acceptable link in `material`, exactly as written there (case,
// escapes and fragment kept) after its trailing punctuation is cut off, or
// the empty text when there is none. Never fails; text that is not UTF-8
// holds no link.
std::string first_valid_link(std::string_view material);

// True exactly when first_valid_link(material) is not empty.
bool contains_valid_link(std::string_view material);

// The 1-based positions of the items that hold no acceptable link, ascending.
std::vector<int> invalid_material_numbers(const std::vector<std::string>& items);

// The canonical link: "https://", the host in lower case without trailing
// dots, ":" and the port unless it is 443 (leading zeros dropped), the path
// ("/" when empty) and "?" with the query when the query is not empty; the
// fragment is dropped. White space at both ends is removed first.
// Throws InvalidValue("material URL must be text") for text that is not
// UTF-8 and InvalidValue("invalid material URL") for every other refusal:
// empty, white space or a control character inside, a backslash, a "%"
// without two hexadecimal digits, or a link that fails the candidate test
// (no resource required here: a host alone is accepted).
std::string normalize_material_url(std::string_view value);

namespace detail {

// A link split by the generic syntax of RFC 3986; `host` is in lower case.
struct LinkParts {
  std::string scheme;  // lower case; empty when the link has none
  std::string location;
  std::string path;
  std::string query;
  std::string fragment;
  bool has_user_info = false;
  std::string host;
  std::optional<int> port;
};

// Nothing when the split fails: a port that is not 0 to 65535 in ASCII
// digits, or square brackets in the host (an IP literal, which no rule here
// accepts, or a malformed one).
std::optional<LinkParts> split_link(std::string_view link);

// Whether `candidate` is an acceptable link by the rules above.
bool is_valid_candidate(std::string_view candidate, bool require_resource);

}  // namespace detail
}  // namespace kovra
