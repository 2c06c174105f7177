// What the web-product phase gathers: one packet, the marker and the id
// first, each answer's results merged in; a packet once shared stays as it
// was shared.

#include "app/services/product/web_product_gathering.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(WebProductGathering, MergesAnswersIntoOnePacketAndNeverChangesOneItShared) {
  WebProductGathering gathered;
  gathered.start("3600000000001");
  Json first{{"sku", 1}, {"extra", "a"}, {"product_id", "forged"}, {"__kovraWebProduct", false}};
  gathered.merge(first);
  const PageDocument shared = gathered.share();
  EXPECT_EQ(*shared, (Json{{"__kovraWebProduct", true}, {"product_id", "3600000000001"}, {"sku", 1}, {"extra", "a"}}));
  EXPECT_EQ(gathered.share(), shared) << "shared again as it stands, not copied";

  // A later answer replaces a member in its place and adds the others; a
  // later phase names its own product. The packet shared before stays.
  Json second{{"comments", 2}, {"sku", 3}};
  gathered.merge(second);
  gathered.start("3600000000002");
  const PageDocument later = gathered.share();
  EXPECT_NE(later, shared);
  EXPECT_EQ(
      *later,
      (Json{
          {"__kovraWebProduct", true}, {"product_id", "3600000000002"}, {"sku", 3}, {"extra", "a"}, {"comments", 2}}));
  EXPECT_EQ(*shared, (Json{{"__kovraWebProduct", true}, {"product_id", "3600000000001"}, {"sku", 1}, {"extra", "a"}}));

  // Results that are no object add nothing.
  Json none = Json::array({1});
  gathered.merge(none);
  EXPECT_EQ(*gathered.share(), *later);
}

}  // namespace
}  // namespace kovra
