// Which addresses the capture browser may show.

#include <gtest/gtest.h>

#include <string>

#include "app/product/product_navigation.h"

namespace kovra::product {
namespace {

// Only https is admitted, on host douyin.com or jinritemai.com or any sub-domain, in any letter
// case. Empty user information passes, but any user name or password is refused. The port may be
// absent, empty or exactly 443. A trailing dot, an address literal, a broken bracket or a missing
// host is refused.
TEST(ProductNavigation, AdmitsOnlySecurePlatformPagesOnTheDefaultPort) {
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://douyin.com/", true},
      {"https://www.douyin.com/", true},
      {"https://a.b.c.jinritemai.com/ecommerce/trade/detail/index.html?id=1", true},
      {"https://jinritemai.com", true},
      {"HTTPS://WWW.DOUYIN.COM/Path", true},
      {"https://@www.douyin.com/", true},
      {"https://:@www.douyin.com/", true},
      {"https://www.douyin.com:443/", true},
      {"https://www.douyin.com:/", true},
      {"http://www.douyin.com/", false},
      {"wss://www.douyin.com/", false},
      {"file:///etc/passwd", false},
      {"https://user@www.douyin.com/", false},
      {"https://:secret@www.douyin.com/", false},
      {"https://www.douyin.com:8443/", false},
      {"https://www.douyin.com:0443x/", false},
      {"https://www.douyin.com:65536/", false},
      {"https://notdouyin.com/", false},
      {"https://douyin.com.evil.example/", false},
      {"https://www.douyin.com./", false},
      {"https://[::1]/", false},
      {"https://[www.douyin.com/", false},
      {"", false},
      {"https:///path", false},
  };
  // Each failure prints the address that was judged wrongly.
  for (const auto& [url, allowed] : cases) EXPECT_EQ(allowed_navigation(url), allowed) << url;
}

TEST(ProductNavigation, HostOfAnAddress) {
  // The host comes back in lower case. An address with no host, or one that cannot be split,
  // yields an empty string rather than an error.
  EXPECT_EQ(url_host("https://WWW.Douyin.com/x"), "www.douyin.com");
  EXPECT_EQ(url_host("about:blank"), "");
  EXPECT_EQ(url_host("https://[oops/"), "");
}

}  // namespace
}  // namespace kovra::product
