#pragma once
// The capture browser's copy of its web profile's cookies, kept in step with
// the profile's cookie store, so that the media download of a captured
// product sends the cookies of the browser that read the product page.
//
// A cookie is keyed by its raw name bytes, its domain and its path; a cookie
// reported again under a known key replaces the record in its place, and a
// removed one that comes back goes to the end. UI thread only; cookies()
// hands out copies for the download worker.

#include <list>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/product/media_cookie_jar.h"

namespace kovra {

class ProductCookieMirror {
 public:
  // `name` and `value` are the cookie's raw bytes; the record carries them
  // decoded as UTF-8 with every invalid sequence replaced by U+FFFD.
  void cookie_added(std::string_view name, std::string_view value, const std::string& domain, const std::string& path,
                    bool secure);
  // Nothing happens for a cookie that was never reported.
  void cookie_removed(std::string_view name, const std::string& domain, const std::string& path);

  // Every record, in the order in which their keys were first added.
  std::vector<product::BrowserCookie> cookies() const;

 private:
  using Key = std::tuple<std::string, std::string, std::string>;  // raw name, domain, path
  using Entry = std::pair<Key, product::BrowserCookie>;

  std::list<Entry> entries_;
  std::map<Key, std::list<Entry>::iterator> index_;
};

}  // namespace kovra
