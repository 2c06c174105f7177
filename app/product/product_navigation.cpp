/*
 * Implements the navigation test and host lookup over the product URL split; a split failure
 * becomes a refusal or an empty host.
 */
#include "app/product/product_navigation.h"

#include "app/product/product_urls.h"

namespace kovra::product {

bool allowed_navigation(std::string_view url) noexcept {
  return is_plain_https_within(url, PLATFORM_BASE_DOMAINS);
}

std::string url_host(std::string_view url) noexcept {
  try {
    return split_product_url(url).host;
  } catch (...) {
    return {};
  }
}

}  // namespace kovra::product
