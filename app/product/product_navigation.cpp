#include "app/product/product_navigation.h"

#include "app/product/product_urls.h"

namespace kovra::product {

bool allowed_navigation(std::string_view url) noexcept {
  try {
    const ProductUrl parts = split_product_url(url);
    return is_plain_https(parts) && host_within(parts.host, PLATFORM_BASE_DOMAINS);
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
