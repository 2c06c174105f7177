/*
 * Builds a short row mark from a product link: the id the link names, else its host and path, else
 * the link itself when splitting throws.
 */
#include "app/services/product/product_link_mark.h"

#include <stdexcept>

#include "app/product/product_links.h"
#include "app/product/product_urls.h"

namespace kovra {

std::string product_link_mark(const std::string& link) {
  if (link.empty()) return std::string();
  try {
    const std::string id = product::_target_id(link);
    if (!id.empty()) return "ID " + id;
    const product::ProductUrl parts = product::split_product_url(link);
    std::string path = parts.path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (parts.host.empty()) return link;
    return parts.host + path;
  } catch (const std::invalid_argument&) {
    return link;
  }
}

}  // namespace kovra
