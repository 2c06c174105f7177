// The capture browser's copy of its profile's cookies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/services/product/product_cookie_mirror.h"

namespace kovra {
namespace {

// Flattens each cookie to "name=value@domainpath", so one comparison checks both the values and
// the order the mirror returns them in.
std::vector<std::string> names_and_values(const ProductCookieMirror& mirror) {
  std::vector<std::string> items;
  for (const product::BrowserCookie& cookie : mirror.cookies()) {
    items.push_back(cookie.name + "=" + cookie.value + "@" + cookie.domain + cookie.path);
  }
  return items;
}

// The key is name, domain and path together, so the same name under another path or domain is a
// separate entry.
TEST(ProductCookieMirror, KeysByNameDomainAndPathAndKeepsFirstSeenOrder) {
  ProductCookieMirror mirror;
  EXPECT_TRUE(mirror.cookies().empty());
  mirror.cookie_added("sid", "1", ".douyin.com", "/", true);
  mirror.cookie_added("sid", "2", ".douyin.com", "/shop", true);
  mirror.cookie_added("sid", "3", "www.douyin.com", "/", false);
  mirror.cookie_added("ttwid", "t", ".douyin.com", "/", true);
  // Re-adding an existing key overwrites its value and secure flag but keeps its first-seen
  // position.
  mirror.cookie_added("sid", "1b", ".douyin.com", "/", false);  // replaced in its place
  EXPECT_EQ(names_and_values(mirror), (std::vector<std::string>{"sid=1b@.douyin.com/", "sid=2@.douyin.com/shop",
                                                                "sid=3@www.douyin.com/", "ttwid=t@.douyin.com/"}));
  EXPECT_EQ(mirror.cookies()[0].secure, false);

  // Removing a key the mirror never held changes nothing. Removing one it holds drops its
  // position, so adding it again appends it at the end.
  mirror.cookie_removed("never", ".douyin.com", "/");
  mirror.cookie_removed("sid", ".douyin.com", "/");
  mirror.cookie_added("sid", "again", ".douyin.com", "/", true);  // back at the end
  EXPECT_EQ(names_and_values(mirror), (std::vector<std::string>{"sid=2@.douyin.com/shop", "sid=3@www.douyin.com/",
                                                                "ttwid=t@.douyin.com/", "sid=again@.douyin.com/"}));

  // Copies: changing one changes nothing in the mirror.
  auto copy = mirror.cookies();
  copy[0].value = "changed";
  EXPECT_EQ(mirror.cookies()[0].value, "2");
}

// Both names come out as "a" plus the replacement character yet stay two entries, so the key is
// taken from the raw bytes before replacement.
TEST(ProductCookieMirror, InvalidUtf8IsReplacedButNamesStayApartByTheirBytes) {
  ProductCookieMirror mirror;
  mirror.cookie_added("a\xff", "v\xfe", ".douyin.com", "/", true);
  mirror.cookie_added("a\xfe", "w", ".douyin.com", "/", true);
  const auto cookies = mirror.cookies();
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].name, "a\xEF\xBF\xBD");
  EXPECT_EQ(cookies[1].name, "a\xEF\xBF\xBD");
  EXPECT_EQ(cookies[0].value, "v\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kovra
