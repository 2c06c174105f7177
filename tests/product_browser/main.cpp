#include "tests/product_browser/product_site.h"
#include "tests/support/mains/webengine_main.h"

// The capture browser's web-view tests: the product site and the media
// stand-in (tests/product_browser/product_site.h).
int main(int argc, char** argv) {
  using kovra::testing::ProductSite;
  return kovra::testing::run_webengine_tests(argc, argv, &ProductSite::start, &ProductSite::stop);
}
