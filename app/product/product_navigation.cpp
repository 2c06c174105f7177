#include "app/product/product_navigation.h"

#include "app/product/product_urls.h"

namespace kovra::product {

bool allowed_navigation(std::string_view url) noexcept {
  try {
    const ProductUrl parts = split_product_url(url);
    if (parts.scheme != "https") return false;
    if (parts.user_name && !parts.user_name->empty()) return false;
    if (parts.password && !parts.password->empty()) return false;
    const auto port = port_number(parts);
    if (port && *port != 443) return false;
    const std::string_view host = parts.host;
    for (const std::string_view domain : PLATFORM_BASE_DOMAINS) {
      if (host == domain) return true;
      if (host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.') {
        return true;
      }
    }
    return false;
  } catch (...) {
    return false;
  }
}

std::string url_host(std::string_view url) noexcept {
  try {
    return split_product_url(url).host;
  } catch (...) {
    return {};
  }
}

}  // namespace kovra::product
