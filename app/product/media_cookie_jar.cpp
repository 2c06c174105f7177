/*
 * Implements the download's cookie jar. Browser cookies enter through _cookies, answer cookies
 * through store_answer_cookies, and header_for chooses which cookies go out on each request.
 * Cookies sit in nested groups of domain, then path, then name, each level in first-stored order.
 * cookies() flattens these groups into the jar's order, and header_for relies on that order for
 * ties. Every path into the jar passes is_media_domain, so cookies off the media hosts are dropped
 * on entry rather than when sending.
 */
#include "app/product/media_cookie_jar.h"

#include <algorithm>

#include "app/domain/text.h"
#include "app/product/page_values.h"
#include "app/product/product_urls.h"

namespace kovra::product {
namespace {

std::string member_text(const Json& item, std::string_view key) {
  const Json* value = member(item, key);
  return value ? text_form(*value) : std::string();
}

// A domain without a leading "." is host-only and must equal the host. ".cdn.example" matches
// "cdn.example" and "a.cdn.example" but not "xcdn.example", because the suffix test keeps the dot.
bool host_matches(const std::string& host, const std::string& domain) {
  if (!domain.starts_with('.')) return host == domain;
  return host == std::string_view(domain).substr(1) || host.ends_with(domain);
}

// RFC 6265 path-match.
bool path_matches(const std::string& request_path, const std::string& cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // A prefix alone is not enough: cookie path "/img" matches "/img/a.jpg" (the next character is
  // "/") but not "/imgs/a.jpg". The index is in range because the request path is longer here.
  return cookie_path.ends_with('/') || request_path[cookie_path.size()] == '/';
}

// The folder of the request path, where a cookie without Path applies.
std::string default_path(const std::string& request_path) {
  // A path not starting with "/", including "", falls back to "/". "/a/b/c.jpg" gives "/a/b", and
  // "/c.jpg" gives "/" because its only slash is at 0.
  if (!request_path.starts_with('/')) return "/";
  const auto last = request_path.rfind('/');
  return last == 0 ? std::string("/") : request_path.substr(0, last);
}

bool is_media_domain(std::string_view domain) {
  const auto first = domain.find_first_not_of('.');
  if (first == std::string_view::npos) return false;
  // Leading dots are dropped, so ".cdn.example" and "cdn.example" are judged alike. A domain made
  // only of dots is never a media domain.
  return is_media_url("https://" + std::string(domain.substr(first)) + "/");
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Takes an optional "-" followed by digits only. "-5" gives -5, while "", "-", "+5" and "1a" give
// nothing, so any earlier Max-Age stays in force. Each step is clamped at 2^40, so long digit runs
// cannot overflow.
std::optional<long long> max_age_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  long long value = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = std::min<long long>(value * 10 + (text[i] - '0'), 1LL << 40);
  }
  return start ? -value : value;
}

}  // namespace

BrowserCookie BrowserCookie::from_json(const Json& item) {
  BrowserCookie cookie{
      .name = member_text(item, "name"),
      .value = member_text(item, "value"),
      .domain = member_text(item, "domain"),
      .path = member_text(item, "path"),
  };
  if (const Json* secure = member(item, "secure")) cookie.secure = is_set(secure);
  return cookie;
}

void MediaCookieJar::store(StoredCookie cookie) {
  // Linear searches keep the first-stored order that cookies() and header_for depend on. A
  // replaced cookie keeps its old position.
  auto domain = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.domain == cookie.domain; });
  if (domain == groups_.end()) domain = groups_.insert(groups_.end(), DomainGroup{cookie.domain, {}});
  auto path = std::find_if(domain->paths.begin(), domain->paths.end(),
                           [&](const auto& g) { return g.path == cookie.path; });
  if (path == domain->paths.end()) path = domain->paths.insert(domain->paths.end(), PathGroup{cookie.path, {}});
  auto same = std::find_if(path->cookies.begin(), path->cookies.end(),
                           [&](const auto& stored) { return stored.name == cookie.name; });
  if (same == path->cookies.end()) {
    path->cookies.push_back(std::move(cookie));
  } else {
    *same = std::move(cookie);
  }
}

// Matches the domain string exactly, so host-only "a.example" and domain ".a.example" cookies are
// separate, and removing one leaves the other. Emptied groups stay in place.
void MediaCookieJar::remove(const std::string& domain, const std::string& path, const std::string& name) {
  for (auto& group : groups_) {
    if (group.domain != domain) continue;
    for (auto& path_group : group.paths) {
      if (path_group.path != path) continue;
      std::erase_if(path_group.cookies, [&](const StoredCookie& cookie) { return cookie.name == name; });
    }
  }
}

std::vector<StoredCookie> MediaCookieJar::cookies() const {
  std::vector<StoredCookie> all;
  for (const auto& group : groups_) {
    for (const auto& path_group : group.paths) all.insert(all.end(), path_group.cookies.begin(), path_group.cookies.end());
  }
  return all;
}

std::optional<std::string> MediaCookieJar::header_for(std::string_view url) const {
  ProductUrl parts;
  try {
    parts = split_product_url(url);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  const std::string path = parts.path.empty() ? std::string("/") : parts.path;
  std::vector<StoredCookie> going;
  for (const StoredCookie& cookie : cookies()) {
    if (!host_matches(parts.host, cookie.domain) || !path_matches(path, cookie.path)) continue;
    if (cookie.secure && parts.scheme != "https") continue;
    going.push_back(cookie);
  }
  if (going.empty()) return std::nullopt;
  // The sort is stable, so equal path lengths keep the jar's order. Lengths are counted in code
  // points, not bytes.
  std::stable_sort(going.begin(), going.end(), [](const StoredCookie& a, const StoredCookie& b) {
    return text::code_point_count(a.path) > text::code_point_count(b.path);
  });
  std::string header;
  for (const StoredCookie& cookie : going) {
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

void MediaCookieJar::store_answer_cookies(std::string_view url, const HttpHeaders& headers) {
  ProductUrl request;
  try {
    request = split_product_url(url);
  } catch (const std::invalid_argument&) {
    return;
  }
  for (const std::string& field : headers.get_all("Set-Cookie")) {
    const std::vector<std::string_view> parts = text::split(field, ';');
    const auto equals = parts.front().find('=');
    if (equals == std::string_view::npos) continue;  // no name-value pair: ignored whole (RFC 6265)
    // Without a Domain attribute, the cookie is host-only for the answering host, and its path is
    // the request's folder.
    StoredCookie cookie{.domain = request.host,
                        .path = default_path(request.path),
                        .name = trimmed(parts.front().substr(0, equals)),
                        .value = trimmed(parts.front().substr(equals + 1)),
                        .secure = false};
    std::optional<long long> max_age;
    bool refused = false;
    // Attribute names match case-insensitively. Unknown attributes, Path values not starting with
    // "/" and empty Domain values are ignored. For repeated Max-Age attributes, the last readable
    // one wins.
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const auto attribute_equals = parts[i].find('=');
      const std::string attribute = text::ascii_lower(trimmed(parts[i].substr(0, attribute_equals)));
      const std::string value =
          attribute_equals == std::string_view::npos ? std::string() : trimmed(parts[i].substr(attribute_equals + 1));
      if (attribute == "domain" && !value.empty()) {
        const auto first = value.find_first_not_of('.');
        const std::string domain = first == std::string::npos ? std::string() : text::ascii_lower(value.substr(first));
        // A domain cookie must cover the answering host and stay on the media hosts.
        if (domain.empty() || !(request.host == domain || request.host.ends_with("." + domain)) ||
            !is_media_domain(domain)) {
          // For host "img.cdn.example", Domain=".cdn.example" is kept as ".cdn.example".
          // Domain="other.example" refuses the whole cookie instead of falling back to host-only.
          refused = true;
        } else {
          cookie.domain = "." + domain;
        }
      } else if (attribute == "path" && value.starts_with('/')) {
        cookie.path = value;
      } else if (attribute == "secure") {
        cookie.secure = true;
      } else if (attribute == "max-age") {
        if (const auto seconds = max_age_of(value)) max_age = seconds;
      }
    }
    if (refused || !is_media_domain(cookie.domain)) continue;
    // A Max-Age of zero or less deletes the cookie with the same domain form, path and name, and
    // stores nothing.
    if (max_age && *max_age <= 0) {
      remove(cookie.domain, cookie.path, cookie.name);
      continue;
    }
    store(std::move(cookie));
  }
}

MediaCookieJar _cookies(const std::vector<BrowserCookie>& items) {
  MediaCookieJar jar;
  for (const BrowserCookie& item : items) {
    // Only the domain is lower-cased. A missing path becomes "/", and a missing secure flag counts
    // as set, so such a cookie goes only over https.
    const std::string domain = text::ascii_lower(item.domain);
    if (domain.empty() || !is_media_domain(domain)) continue;
    jar.store(StoredCookie{.domain = domain,
                           .path = item.path.empty() ? std::string("/") : item.path,
                           .name = item.name,
                           .value = item.value,
                           .secure = item.secure.value_or(true)});
  }
  return jar;
}

}  // namespace kovra::product
