/*
 * Implements the engine's address reading. split_product_url splits the authority into user name,
 * password, host and port text. port_number and is_plain_https then judge those parts. parse_query
 * form-decodes a query into a name-to-values map. is_plain_https_within joins the https test and
 * the host-suffix test, and turns any failure to split or read the port into false; is_media_url
 * applies it to MEDIA_DOMAINS.
 */
#include "app/product/product_urls.h"

#include <QString>
#include <algorithm>

#include "app/domain/value_errors.h"
#include "app/product/product_hosts.h"
#include "app/transfers/url_parts.h"

namespace kovra::product {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes percent-escapes; the bytes of each run of ASCII text are read as
// UTF-8 with invalid sequences replaced, other characters stay as written.
std::string percent_decode(std::string_view text) {
  std::string result;
  std::string run;
  const auto flush = [&] {
    if (run.empty()) return;
    result += QString::fromUtf8(run.data(), static_cast<qsizetype>(run.size())).toStdString();
    run.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Raw non-ASCII bytes end the pending run and are copied unchanged and unchecked; only escaped
    // bytes and ASCII pass through the UTF-8 decoding. Example: "%E4%BD%A0" decodes as one
    // three-byte character.
    if (static_cast<unsigned char>(c) >= 0x80) {
      flush();
      result.push_back(c);
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      run.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      run.push_back(c);
    }
  }
  flush();
  return result;
}

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    // Spaces are put in before percent decoding, so an escaped "%2B" still comes out as "+".
    if (c == '+') c = ' ';
  }
  return percent_decode(spaced);
}

// An https address without user name or password (an empty one counts as
// none) on port 443 or none; InvalidValue for a port it cannot read.
bool is_plain_https(const ProductUrl& url) {
  if (url.scheme != "https") return false;
  if (url.user_name && !url.user_name->empty()) return false;
  if (url.password && !url.password->empty()) return false;
  const auto port = port_number(url);
  return !port || *port == 443;
}

// `host` equals one of `domains` or ends with "." and one.
bool host_within(std::string_view host, std::span<const std::string_view> domains) {
  for (const std::string_view domain : domains) {
    if (host == domain) return true;
    if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

ProductUrl split_product_url(std::string_view url) {
  const transfers::UrlParts parts = transfers::split_url(url);
  ProductUrl result;
  result.scheme = parts.scheme;
  result.path = parts.path;
  result.query = parts.query.value_or("");
  if (!parts.authority) return result;
  const std::string& authority = *parts.authority;
  // The last "@" ends the user information. Only its first ":" separates the name from the
  // password, and the password is set only when that colon exists.
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    const std::string user_information = authority.substr(0, at);
    const auto colon = user_information.find(':');
    result.user_name = user_information.substr(0, colon);
    if (colon != std::string::npos) result.password = user_information.substr(colon + 1);
  }
  const transfers::UrlAuthority host = transfers::split_authority(authority);
  result.host = host.host;
  result.port_text = host.port;
  return result;
}

std::optional<int> port_number(const ProductUrl& url) {
  if (!url.port_text) return std::nullopt;
  const std::string& text = *url.port_text;
  // At most five digits keeps the running value within int before the range check; "00443" reads
  // as 443 and "65536" is refused.
  if (text.empty() || text.size() > 5) throw InvalidValue("port is not a number from 0 to 65535");
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw InvalidValue("port is not a number from 0 to 65535");
    value = value * 10 + (c - '0');
  }
  if (value > 65535) throw InvalidValue("port is not a number from 0 to 65535");
  return value;
}

QueryValues parse_query(std::string_view query) {
  QueryValues values;
  std::size_t start = 0;
  // The "<=" visits the piece after the last "&" even when it is empty. The min turns a missing
  // "&" (npos) into the end of the query.
  while (start <= query.size()) {
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    // Example: "a=1&&a=2&b=" gives {"a": ["1", "2"]}; the empty piece and "b=" are dropped, while
    // "=x" keeps an empty name.
    if (const auto equals = piece.find('='); equals != std::string_view::npos && equals + 1 < piece.size()) {
      values[form_decode(piece.substr(0, equals))].push_back(form_decode(piece.substr(equals + 1)));
    }
    start = end + 1;
  }
  return values;
}

bool is_plain_https_within(std::string_view url, std::span<const std::string_view> domains) noexcept {
  try {
    const ProductUrl parts = split_product_url(url);
    return is_plain_https(parts) && host_within(parts.host, domains);
  } catch (...) {
    return false;
  }
}

bool is_media_url(std::string_view url) noexcept { return is_plain_https_within(url, MEDIA_DOMAINS); }

}  // namespace kovra::product
