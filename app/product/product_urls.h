#pragma once
// How the engine reads addresses: the generic URL split with the parts the
// engine judges (user name, password, host, port), form decoding of a query,
// and the media-host test every fetched, forwarded or kept address passes.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovra::product {

struct ProductUrl {
  std::string scheme;  // lower-cased
  std::optional<std::string> user_name;
  std::optional<std::string> password;
  std::string host;  // lower-cased; the text inside the brackets of an IP literal; "" when none
  // Present when the authority has a ":" after the host with text after it.
  // Reading it (port_number) may fail; splitting does not.
  std::optional<std::string> port_text;
  std::string path;   // up to the first "?" or "#"
  std::string query;  // between "?" and "#"
};

// Splits by the generic URL syntax; throws InvalidValue for a malformed
// authority (unbalanced brackets, a bracketed host that is no IP literal).
ProductUrl split_product_url(std::string_view url);

// The port as a number: nothing when absent; InvalidValue when it is not
// ASCII decimal digits with a value from 0 to 65535.
std::optional<int> port_number(const ProductUrl& url);

// Form decoding: pieces split at "&" and then at their first "="; pieces
// without "=" or with an empty value are dropped; "+" is a space and
// percent-escapes are undone as UTF-8 (invalid sequences replaced). A
// repeated name keeps every value in order.
using QueryValues = std::map<std::string, std::vector<std::string>>;
QueryValues parse_query(std::string_view query);

// True only for an https address without user name or password (an empty
// one counts as none), on port 443 or none (the only addresses the engine
// opens), whose host equals one of `domains` or ends with "." and one. Never
// throws: false for anything it cannot judge.
bool is_plain_https_within(std::string_view url, std::span<const std::string_view> domains) noexcept;

// is_plain_https_within the media domains.
bool is_media_url(std::string_view url) noexcept;

}  // namespace kovra::product
