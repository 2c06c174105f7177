// Share links, product ids and media hosts: the address rules that decide
// what the engine collects, forwards and fetches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/domain/value_errors.h"
#include "app/product/product_errors.h"
#include "app/product/product_hosts.h"
#include "app/product/product_links.h"
#include "app/product/product_urls.h"

namespace kovra::product {
namespace {

std::string refusal_of(const std::string& text) {
  try {
    parse_product_inputs(text);
  } catch (const ProductError& error) {
    return error.what();
  }
  return "(accepted)";
}

TEST(ShareLinks, PicksTheLinksOutOfPastedText) {
  struct Case {
    const char* text;
    std::vector<std::string> links;
  };
  const std::vector<Case> cases{
      // A repeat, once followed by "。" and once by white space, counts once.
      {"看看 https://shop.douyin.com/product/987。 再看 https://shop.douyin.com/product/987 好",
       {"https://shop.douyin.com/product/987"}},
      // Chinese text right after a link belongs to it.
      {"https://v.douyin.com/AbC3xYz/快来买", {"https://v.douyin.com/AbC3xYz/快来买"}},
      {"https://shop.douyin.com/product/987）好物", {"https://shop.douyin.com/product/987）好物"}},
      // Only the end is trimmed, of every character of the set.
      {"【https://shop.douyin.com/product/9】87】", {"https://shop.douyin.com/product/9】87"}},
      {"(https://shop.douyin.com/product/1),；", {"https://shop.douyin.com/product/1"}},
      // Unicode white space, angle brackets and curly quotes end a link.
      {"https://v.douyin.com/a\u3000https://v.douyin.com/b\u00a0“https://v.douyin.com/c”<https://v.douyin.com/d>",
       {"https://v.douyin.com/a", "https://v.douyin.com/b", "https://v.douyin.com/c", "https://v.douyin.com/d"}},
      // A match may begin inside a word; case and query stay as written.
      {"链接xhttps://www.douyin.com/commerce/Item?ID=1&id=77#top",
       {"https://www.douyin.com/commerce/Item?ID=1&id=77#top"}},
      {"https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=321 "
       "https://douyin.com/goods?item_id=42&product_id=555 https://www.douyin.com/Product/987",
       {"https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=321",
        "https://douyin.com/goods?item_id=42&product_id=555", "https://www.douyin.com/Product/987"}},
      {"https://shop.douyin.com:443/product/5 https://v.douyin.com:/x", {"https://shop.douyin.com:443/product/5",
                                                                          "https://v.douyin.com:/x"}},
  };
  for (const Case& item : cases) EXPECT_EQ(parse_product_inputs(item.text), item.links) << item.text;
}

TEST(ShareLinks, RefusesTextWithoutAValidLink) {
  for (const char* text : {
           "",
           "3577123456789",
           "HTTPS://shop.douyin.com/product/987",  // the scheme is matched case-sensitively
           "https://v.douyin.com/",                // empty short-link path
           "https://v.douyin.com//",
           "https://www.douyin.com/commerce/example",    // no product named
           "https://shop.douyin.com:80/product/987",     // port
           "https://shop.douyin.com:x/product/987",      // unreadable port
           "https://me@shop.douyin.com/product/987",     // user information
           "https://:secret@shop.douyin.com/product/987",
           "https://p3.douyinpic.com/product/987",       // a media host, not a share-link host
           "https://sub.shop.douyin.com/product/987",    // sub-domains do not count
           "https://shop.douyin.com./product/987",       // nor a trailing dot
           "https://shop.douyin.com/item?id=9",          // no product path
           "https://shop.douyin.com/products/9",         // "products" is no product segment
           "https://shop.douyin.com/product?id=",        // an empty value names nothing
           "https://shop.douyin.com/product/",           // nor an empty segment
           "http://shop.douyin.com/product/987",
           "https://[shop.douyin.com/product/987",       // cannot be split
           "https://",
           // Text that is not UTF-8 holds no link, wherever the bad byte is.
           "https://v.douyin.com/AbC\xff/",
           "https://v.douyin.com/AbC\xc3",
           "https://v.douyin.com/AbC/ \xed\xa0\x80",
       }) {
    EXPECT_EQ(refusal_of(text), NO_VALID_LINK_MESSAGE) << text;
  }
}

TEST(ShareLinks, RefusesMoreThanOneHundredDistinctLinksWhole) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "https://v.douyin.com/" + std::to_string(i) + "/\n";
  text += "https://v.douyin.com/0/ https://v.douyin.com/7/";  // repeats do not count
  EXPECT_EQ(parse_product_inputs(text).size(), 100u);
  EXPECT_EQ(refusal_of(text + " https://v.douyin.com/100/"), TOO_MANY_LINKS_MESSAGE);
}

TEST(ProductIds, ReadsTheIdALinkOrPageAddressNames) {
  struct Case {
    const char* url;
    const char* id;
  };
  for (const Case& item : std::vector<Case>{
           {"https://v.douyin.com/AbC3xYz/", ""},
           {"https://shop.douyin.com/product/987", "987"},
           {"https://www.douyin.com/commerce/example?id=654", "654"},
           {"https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=321", "321"},
           {"https://douyin.com/goods?item_id=42&product_id=555", "555"},
           {"https://douyin.com/goods?id=1&promotion_id=2&item_id=3", "2"},
           {"https://douyin.com/x?product_id=&id=7", "7"},
           {"https://douyin.com/x?id=a%20b+c&id=second", "a b c"},
           {"https://www.douyin.com/Product/987", ""},       // the path is read unchanged
           {"https://shop.douyin.com/product/987）好物", ""},  // digits must end the segment
           {"https://shop.douyin.com/promotion/12/detail", "12"},
           {"https://shop.douyin.com/goods/\uff19\uff18\uff17", "\uff19\uff18\uff17"},  // Unicode digits
           {"https://shop.douyin.com:80/product/987", "987"},
           {"https://p3.douyinpic.com/product/987", "987"},
           {"", ""},
       }) {
    EXPECT_EQ(_target_id(item.url), item.id) << item.url;
  }
  EXPECT_THROW(_target_id("https://[::1/product/1"), InvalidValue);
}

TEST(MediaHosts, JudgeSchemeUserPortAndHostSuffix) {
  struct Case {
    const char* url;
    bool media;
  };
  for (const Case& item : std::vector<Case>{
           {"https://p3-sign.douyinpic.com/obj/x.jpeg?sig=1", true},
           {"https://douyinpic.com/x", true},
           {"https://P3.DouyinPic.COM/x", true},
           {"https://p3.douyinpic.com:443/x", true},
           {"https://p3.douyinpic.com:/x", true},
           {"https://@p3.douyinpic.com/x", true},
           {"https://:@p3.douyinpic.com/x", true},
           {"https://v.douyin.com/x", true},  // every share-link host is a media host
           {"https://haohuo.jinritemai.com/x", true},
           {"https://p3.douyinpic.com:80/x", false},
           {"https://p3.douyinpic.com:8443/x", false},
           {"https://p3.douyinpic.com:99999/x", false},
           {"https://p3.douyinpic.com:4a/x", false},
           {"http://p3.douyinpic.com/x", false},
           {"https://user@p3.douyinpic.com/x", false},
           {"https://:secret@p3.douyinpic.com/x", false},
           {"https://evildouyinpic.com/x", false},
           {"https://p3.douyinpic.com./x", false},
           {"https://p3.douyinpic.com.evil.example/x", false},
           {"https://[::1]/x", false},
           {"https://[p3.douyinpic.com/x", false},
           {"//p3.douyinpic.com/x", false},
           {"", false},
       }) {
    EXPECT_EQ(is_media_url(item.url), item.media) << item.url;
  }
  for (std::string_view host : HOSTS) EXPECT_TRUE(is_media_url("https://" + std::string(host) + "/"));
  for (std::string_view domain : MEDIA_DOMAINS) EXPECT_TRUE(is_media_url("https://a." + std::string(domain) + "/"));
}

}  // namespace
}  // namespace kovra::product
