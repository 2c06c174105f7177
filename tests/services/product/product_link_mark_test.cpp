// The mark a product row shows of its link: the product id the link names,
// else its host and path.

#include <gtest/gtest.h>

#include <string>

#include "app/services/product/product_link_mark.h"

namespace kovra {
namespace {

TEST(ProductLinkMark, NamesTheProductIdElseTheHostAndPath) {
  const struct {
    std::string link;
    std::string mark;
  } cases[] = {
      {"https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=3600000000001&origin_type=604",
       "ID 3600000000001"},
      {"https://haohuo.jinritemai.com/views/product/item2?promotion_id=3712345678901&id=3600000000001",
       "ID 3712345678901"},
      {"https://www.douyin.com/goods/3600000000009/", "ID 3600000000009"},
      {"https://v.douyin.com/AbCdEf/", "v.douyin.com/AbCdEf"},
      {"https://V.Douyin.com/AbCdEf//", "v.douyin.com/AbCdEf"},
      {"https://v.douyin.com/", "v.douyin.com"},
      {"https://[v.douyin.com/AbC/", "https://[v.douyin.com/AbC/"},
      {"not a link", "not a link"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(product_link_mark(c.link), c.mark) << c.link;
}

}  // namespace
}  // namespace kovra
