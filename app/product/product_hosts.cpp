/*
 * Share-link host check: an exact, case-sensitive match against HOSTS.
 */
#include "app/product/product_hosts.h"

#include <algorithm>

namespace kovra::product {

bool is_share_link_host(std::string_view host) { return std::find(HOSTS.begin(), HOSTS.end(), host) != HOSTS.end(); }

}  // namespace kovra::product
