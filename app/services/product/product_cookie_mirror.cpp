/*
 * Keeps an insertion-ordered copy of the profile's cookies. The list holds the records in order,
 * and the map finds a record's list node by key. std::list iterators stay valid while other nodes
 * are inserted or erased, so the stored iterators remain correct.
 */
#include "app/services/product/product_cookie_mirror.h"

#include <QString>

namespace kovra {
namespace {

std::string decoded(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

}  // namespace

void ProductCookieMirror::cookie_added(std::string_view name, std::string_view value, const std::string& domain,
                                       const std::string& path, bool secure) {
  Key key{std::string(name), domain, path};
  product::BrowserCookie record{
      .name = decoded(name), .value = decoded(value), .domain = domain, .path = path, .secure = secure};
  if (const auto found = index_.find(key); found != index_.end()) {
    // The record is replaced in place, so the cookie keeps its position.
    found->second->second = std::move(record);
    return;
  }
  entries_.emplace_back(key, std::move(record));
  index_.emplace(std::move(key), std::prev(entries_.end()));
}

void ProductCookieMirror::cookie_removed(std::string_view name, const std::string& domain, const std::string& path) {
  const auto found = index_.find(Key{std::string(name), domain, path});
  if (found == index_.end()) return;
  // The node and its index entry go together; if the cookie is added again it goes to the end.
  entries_.erase(found->second);
  index_.erase(found);
}

std::vector<product::BrowserCookie> ProductCookieMirror::cookies() const {
  std::vector<product::BrowserCookie> records;
  records.reserve(entries_.size());
  for (const Entry& entry : entries_) records.push_back(entry.second);
  return records;
}

}  // namespace kovra
