#pragma once
// The cookie jar of one product download: the capture browser's cookies of
// the platform's media hosts, plus what media answers set, sent back by the
// usual rules with one strict rule: a cookie held for one host (its domain
// has no leading ".") goes to exactly that host, never to hosts below it.
//
// The jar lives for one download on its worker thread; nothing of it is
// written anywhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/json.h"
#include "app/platform/http_headers.h"

namespace kovra::product {

// One cookie mirrored from the browser's profile.
struct BrowserCookie {
  std::string name;
  std::string value;
  // With a leading "." for a cookie of a whole domain, without for one host.
  std::string domain;
  std::string path;  // "" counts as "/"
  std::optional<bool> secure;  // absent counts as true

  // Reads the keys "name", "value", "domain", "path" (each used in its text
  // form; missing gives "") and "secure" (a truth value; missing gives none).
  static BrowserCookie from_json(const Json& item);
};

struct StoredCookie {
  std::string domain;  // lower-cased, its leading "." kept
  std::string path;
  std::string name;
  std::string value;
  bool secure = true;
  bool operator==(const StoredCookie&) const = default;
};

class MediaCookieJar {
 public:
  // Stores a cookie; one of the same domain, path and name is replaced in
  // its place.
  void store(StoredCookie cookie);

  // The "Cookie" header value for a request to `url`: "name=value" pairs
  // joined by "; ", longest path first, equal paths in the jar's order
  // (domains, then paths within a domain, then names, each in the order first
  // stored). Nothing when no cookie goes along.
  std::optional<std::string> header_for(std::string_view url) const;

  // Takes the Set-Cookie fields of an answer to `url` into the jar, for the
  // answer's host and the media hosts only. Max-Age of zero or less removes
  // a cookie; other expiry attributes are ignored (the jar lives one run).
  void store_answer_cookies(std::string_view url, const HttpHeaders& headers);

  // Every stored cookie in the jar's order.
  std::vector<StoredCookie> cookies() const;

 private:
  struct PathGroup {
    std::string path;
    std::vector<StoredCookie> cookies;
  };
  struct DomainGroup {
    std::string domain;
    std::vector<PathGroup> paths;
  };
  void remove(const std::string& domain, const std::string& path, const std::string& name);

  std::vector<DomainGroup> groups_;
};

// The jar of one download: the items whose domain (lower-cased, leading
// full stops removed) lies on the media hosts, in order.
MediaCookieJar _cookies(const std::vector<BrowserCookie>& items);

}  // namespace kovra::product
