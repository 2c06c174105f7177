// Extraction over hand-written page snapshots: which product the data is
// about, refusal of other products' data, the assets by kind with their
// names, and the reviews.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/domain/json.h"
#include "app/domain/value_errors.h"
#include "app/product/product_errors.h"
#include "app/product/product_extraction.h"

namespace kovra::product {
namespace {

using Kinds = std::vector<std::string>;

// The five asset kinds the extractor knows. Results list assets grouped in this kind order
// whatever order the caller selects them in, as the checks at 80 and 87 show.
const Kinds ALL_KINDS{"main", "detail", "sku", "video", "review"};
// A, B, C and V are distinct image and video addresses. Each asset is compared as a "kind url"
// string, so distinct values show exactly which payload each asset came from.
const std::string A = "https://p3.douyinpic.com/a.jpg";
const std::string B = "https://p3.douyinpic.com/b.jpg";
const std::string C = "https://p3.douyinpic.com/c.jpg";
const std::string V = "https://v26.douyinvod.com/v.mp4";
// Two detail-page links that differ only in the id query value. The extractor reads the wanted
// product id, 111 or 222, from such a link.
const std::string LINK_111 = "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=111";
const std::string LINK_222 = "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=222";

// The parse is strict, so a typo in a hand-written snapshot throws instead of quietly yielding a
// partial value.
Json parse(const std::string& text) { return json::parse_strict(text); }

// A snapshot of page `url` holding `payloads` (JSON text of an array).
Json snapshot(const std::string& url, const std::string& payloads, const std::string& extra = "") {
  // The snapshot object is built by joining strings, so `extra` must begin with a comma and hold
  // whole members, as in `,"requested_url":"..."`. `url` is pasted in unescaped, so it must
  // contain no quote.
  return parse(R"({"url":")" + url + R"(","payloads":)" + payloads + extra + "}");
}

// Returns the ProductError message when extraction refuses the page, or the marker "(extracted)"
// when it succeeds. Any other exception type, such as InvalidValue, still reaches the test.
std::string refusal(const Json& page, const Kinds& kinds = ALL_KINDS) {
  try {
    extract_product(page, kinds);
  } catch (const ProductError& error) {
    return error.what();
  }
  return "(extracted)";
}

// Flattens the assets to "kind url" strings in the snapshot's own order, so one equality check
// covers both what was found and the order it was found in.
std::vector<std::string> urls_of(const ProductSnapshot& product) {
  std::vector<std::string> urls;
  for (const ProductAsset& asset : product.assets()) urls.push_back(asset.kind() + " " + asset.url());
  return urls;
}

TEST(ProductExtraction, ReadsTheLinkedProductFromRealisticPageData) {
  // The detail page answer, a detail-picture answer, a web-product packet,
  // and a foreign product's web packet and recommendation list.
  const Json page = parse(R"({
    "requested_url": "https://v.douyin.com/AbC3xYz/",
    "url": "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=35771",
    "title": "页面标题",
    "payloads": [
      {"__kovraResponse": true, "request_url": "https://haohuo.jinritemai.com/x", "data": {"status_code": 0,
        "promotion_h5": {"basic_info_data": {"product_id": 35771, "title_info": {"title": "夏季连衣裙"}},
          "head_figure_data": {"media_list": [
            {"type": "image", "content_list": [{"url_list": [")" + A + R"("]}, {"url_list": [")" + B + R"("]}]},
            {"type": "video", "content_list": [{"play_addr": {"url_list": [")" + V + R"("]}}]}]}}}},
      {"__kovraResponse": true, "product_ids": ["35771"],
       "request_url": "https://haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail/?id=35771",
       "data": {"detail_info": {"detail_imgs": [{"url_list": [")" + C + R"("]}]}}},
      {"__kovraWebProduct": true, "product_id": "35771",
       "sku": {"status_code": 0, "data": {"big_pic": {"1": "https://p3.douyinpic.com/red.jpg"},
               "specs": [{"spec_items": [{"id": 1, "name": "红色"}]}]}},
       "comments": {"status_code": 0, "data": {"Comments": [
          {"Content": "很好", "Sku": "红色", "Photos": [{"url_list": ["https://p3.douyinpic.com/show.jpg"]}]}]}}},
      {"__kovraWebProduct": true, "product_id": "22222",
       "sku": {"status_code": 0, "data": {"big_pic": {"9": "https://p3.douyinpic.com/foreign.jpg"},
               "specs": [{"spec_items": [{"id": 9, "name": "别人的"}]}]}}},
      {"recommend_list": [{"product_id": "333", "images": ["https://p3.douyinpic.com/other.jpg"]}]}
    ]})");
  // The page url names 35771, so the packet tagged 22222 and the recommendation entry for 333 are
  // left out, and their pictures never appear.
  const ProductSnapshot product = extract_product(page, ALL_KINDS);
  EXPECT_EQ(product.title(), "夏季连衣裙");
  EXPECT_EQ(product.product_id(), "35771");
  // Within a kind, assets follow payload order. A and B come from the head-figure image list, C
  // from the detail-picture answer, the sku picture from big_pic, V from the video entry, and the
  // review photo from the comment's Photos.
  EXPECT_EQ(urls_of(product), (std::vector<std::string>{"main " + A, "main " + B, "detail " + C,
                                                        "sku https://p3.douyinpic.com/red.jpg", "video " + V,
                                                        "review https://p3.douyinpic.com/show.jpg"}));
  // Index 3 is the sku asset. Its name comes from pairing big_pic key "1" with the spec item whose
  // id is 1.
  EXPECT_EQ(product.assets()[3].name(), "红色");
  // Assets that are not sku pictures carry an empty name.
  EXPECT_EQ(product.assets()[0].name(), "");
  // Each review pairs the comment's Sku field with its Content.
  EXPECT_EQ(product.reviews(), std::vector<ProductReview>{ProductReview("红色", "很好")});
  // Kinds that are not selected give nothing; the order of the selection does not matter.
  EXPECT_EQ(urls_of(extract_product(page, {"video", "main", "unknown", "main"})),
            (std::vector<std::string>{"main " + A, "main " + B, "video " + V}));
  // Reviews are gathered only when "review" is selected, even though this page holds one.
  EXPECT_TRUE(extract_product(page, {"main"}).reviews().empty());
}

// The wanted id is taken first from the link argument, then from the snapshot's requested_url when
// that names an id, and last from the page url.
TEST(ProductExtraction, TakesTheWantedIdFromTheLinkThenThePage) {
  const std::string payloads = R"([{"product_id":"111","images":[")" + A + R"("]},
                                   {"product_id":"222","images":[")" + B + R"("]}])";
  // The task's link names 222, so the page's 111 data is refused in favour of 222.
  Json page = snapshot(LINK_111, payloads, R"(,"requested_url":")" + LINK_222 + R"(")");
  // The page url names 111, but requested_url names 222 and decides, so only B survives.
  EXPECT_EQ(urls_of(extract_product(page, {"main"})), std::vector<std::string>{"main " + B});
  // A short link names nothing: the page's own address decides.
  page = snapshot(LINK_111, payloads, R"(,"requested_url":"https://v.douyin.com/x/")");
  // A short link has no id query, so the fallback to the page url yields 111.
  EXPECT_EQ(extract_product(page, {"main"}).product_id(), "111");
  // Without a requested_url, the page url's 111 selects A.
  EXPECT_EQ(urls_of(extract_product(snapshot(LINK_111, payloads), {"main"})), std::vector<std::string>{"main " + A});
  // The link given apart counts in place of the snapshot's own member.
  EXPECT_EQ(urls_of(extract_product(snapshot(LINK_111, payloads), {"main"}, LINK_222)),
            std::vector<std::string>{"main " + B});
  page = snapshot(LINK_111, payloads, R"(,"requested_url":")" + LINK_222 + R"(")");
  // An empty link argument stands in for requested_url, so the 222 in the snapshot is not used and
  // the page url's 111 wins.
  EXPECT_EQ(extract_product(page, {"main"}, "").product_id(), "111");
  // A requested_url that is a number raises no error here; the separate link naming 222 decides.
  EXPECT_EQ(extract_product(snapshot(LINK_111, payloads, R"(,"requested_url":7)"), {"main"}, LINK_222).product_id(),
            "222");
}

// Each case pairs a page with the ProductError message expected for it. Kinds default to all five.
TEST(ProductExtraction, RefusesPagesAboutOtherOrSeveralProducts) {
  struct Case {
    const char* what;
    Json page;
    std::string message;
    Kinds kinds = ALL_KINDS;
  };
  // `a` and `b` are candidates tagged 111 and 222. `anonymous` is a structured Product with no id,
  // which counts as a product of unknown identity.
  const std::string a = R"({"product_id":"111","images":[")" + A + R"("]})";
  const std::string b = R"({"product_id":"222","images":[")" + B + R"("]})";
  const std::string anonymous = R"({"@type":"Product","images":[")" + C + R"("]})";
  // An empty or zero id under a product container counts as a different product, not a missing
  // one. When no id is wanted (root address or empty url), any two candidates, known or unknown,
  // are refused as several. When requested_url names 111, the page url names 222 and nothing
  // matches, the browser counts as moved. A page whose url names no id and which holds no data, or
  // a call with no kinds selected, yields nothing found.
  const std::vector<Case> cases{
      {"only another product", snapshot(LINK_111, "[" + b + "]"), IDENTITY_MISMATCH_MESSAGE},
      {"other product beats moved browser", snapshot(LINK_222, "[" + b + "]", R"(,"requested_url":")" + LINK_111 + R"(")"),
       IDENTITY_MISMATCH_MESSAGE},
      {"empty id under a container", snapshot(LINK_111, R"([{"product":{"id":"","images":[")" + A + R"("]}}])"),
       IDENTITY_MISMATCH_MESSAGE},
      {"zero id under a container", snapshot(LINK_111, R"([{"product":{"id":0,"images":[")" + A + R"("]}}])"),
       IDENTITY_MISMATCH_MESSAGE},
      {"two products, none wanted", snapshot("https://www.douyin.com/", "[" + a + "," + b + "]"),
       SEVERAL_PRODUCTS_MESSAGE},
      {"one product and one unknown", snapshot("", "[" + a + "," + anonymous + "]"), SEVERAL_PRODUCTS_MESSAGE},
      {"two unknown", snapshot("", "[" + anonymous + "," + anonymous + "]"), SEVERAL_PRODUCTS_MESSAGE},
      {"browser moved on", snapshot(LINK_222, "[]", R"(,"requested_url":")" + LINK_111 + R"(")"), BROWSER_MOVED_MESSAGE},
      {"page names no id", snapshot("https://www.douyin.com/", "[]", R"(,"requested_url":")" + LINK_111 + R"(")"),
       NOTHING_FOUND_MESSAGE},
      {"nothing selected", snapshot(LINK_111, "[" + a + "]"), NOTHING_FOUND_MESSAGE, {}},
  };
  for (const Case& item : cases) {
    // The `what` label is streamed into the failure so that a failing case can be identified.
    EXPECT_EQ(refusal(item.page, item.kinds), item.message) << item.what;
  }
  // Candidates of the wanted product win over the browser's address.
  EXPECT_EQ(refusal(snapshot(LINK_222, "[" + a + "," + b + "]", R"(,"requested_url":")" + LINK_111 + R"(")")),
            "(extracted)");
  // A single product without any id is the page's product.
  const ProductSnapshot lone = extract_product(snapshot("", "[" + anonymous + "]", R"(,"title":"页面")"), ALL_KINDS);
  // A single id-less candidate is accepted with an empty id. The title then falls back to the
  // snapshot's own title member.
  EXPECT_EQ(lone.product_id(), "");
  EXPECT_EQ(lone.title(), "页面");
}

// Structured products carry no id field. The product is identified from the path of their url,
// which must also be on the expected shop host.
TEST(ProductExtraction, MatchesStructuredProductsByTheirLink) {
  // Builds a one-entry payload list holding a structured Product with the given url, image A and a
  // name, and the name becomes the title.
  const auto product_linked_to = [](const std::string& url) {
    return R"([{"@type":"Product","url":")" + url + R"(","image":")" + A + R"(","name":"结构化"}])";
  };
  const ProductSnapshot matched = extract_product(snapshot(LINK_111, product_linked_to("https://shop.douyin.com/product/111")), {"main"});
  EXPECT_EQ(matched.title(), "结构化");
  // The id 111 is read from the tail of the structured product's url path.
  EXPECT_EQ(matched.product_id(), "111");
  // Another host or another product: dropped, not mismatched, and not looked into.
  for (const std::string& url : {std::string("https://p3.douyinpic.com/product/111"),
                                 std::string("https://shop.douyin.com/product/222")}) {
    // A picture host, or a shop link to 222, makes the candidate drop out entirely, so the outcome
    // is nothing found rather than an identity mismatch.
    EXPECT_EQ(refusal(snapshot(LINK_111, product_linked_to(url))), NOTHING_FOUND_MESSAGE) << url;
  }
}

// The walk is bounded in nesting depth, in elements read per array and in payload entries read.
TEST(ProductExtraction, WalksWithinItsLimits) {
  // Wraps the candidate in `depth` layers of {"level": ...}, so with depth 18 it sits 18 levels
  // below its payload entry.
  const auto nested = [](int depth) {
    std::string value = R"({"product_id":"111","images":[")" + A + R"("]})";
    for (int i = 0; i < depth; ++i) value = R"({"level":)" + value + "}";
    return "[" + value + "]";
  };
  // The payload entry is at depth 0; its members one level deeper.
  EXPECT_EQ(refusal(snapshot(LINK_111, nested(18))), "(extracted)");
  // One more layer puts it past the depth limit, so nothing is found.
  EXPECT_EQ(refusal(snapshot(LINK_111, nested(19))), NOTHING_FOUND_MESSAGE);

  // 500 zeros come before the candidate, making it element 501 of an inner array. That array is
  // wrapped once more so it forms a single payload entry.
  std::string elements = "[";
  for (int i = 0; i < 500; ++i) elements += "0,";
  elements += R"({"product_id":"111","images":[")" + A + R"("]}])";
  // Nothing is found, so element 501 lies past the per-array limit.
  EXPECT_EQ(refusal(snapshot(LINK_111, "[" + elements + "]")), NOTHING_FOUND_MESSAGE);

  // 100 zero entries make the candidate payload entry 101, past the number of entries read.
  std::string payloads = "[";
  for (int i = 0; i < 100; ++i) payloads += "0,";
  payloads += R"({"product_id":"111","images":[")" + A + R"("]}])";
  EXPECT_EQ(refusal(snapshot(LINK_111, payloads)), NOTHING_FOUND_MESSAGE);

  // Skipped words in any case hide everything below; only exact container keys count.
  EXPECT_EQ(refusal(snapshot(LINK_111, R"([{"RelatedGoods":{"product_id":"2","images":["x"]},
      "FEED_LIST":[{"product_id":"3","images":["x"]}],"products":{"images":[")" + A + R"("]},
      "product":[{"images":[")" + A + R"("]}]}])")),
            NOTHING_FOUND_MESSAGE);
  // An explicit container without ids counts only while nothing is wanted.
  EXPECT_EQ(urls_of(extract_product(snapshot("", R"([{"product_info":{"images":[")" + A + R"("]}}])"), {"main"})),
            std::vector<std::string>{"main " + A});
  // With 111 wanted, the same id-less product_info container is not accepted, so nothing is found.
  EXPECT_EQ(refusal(snapshot(LINK_111, R"([{"product_info":{"images":[")" + A + R"("]}}])")), NOTHING_FOUND_MESSAGE);
  // A candidate's nested product is never visited.
  EXPECT_EQ(urls_of(extract_product(snapshot(LINK_111, R"([{"product_id":"111","images":[")" + A +
                                                            R"("],"child":{"product_id":"222","images":[")" + B + R"("]}}])"),
                                    {"main"})),
            std::vector<std::string>{"main " + A});
}

TEST(ProductExtraction, CollectsEachAddressOncePerKindWithSkuNames) {
  // A is listed as main three times and kept once, but it is also kept as detail because
  // duplicates are removed per kind. B appears twice as sku, named X and then Y. The string "odd"
  // yields no asset. The item_id 111 and the dom productId 111 count as the same product, and the
  // dom adds V and the title.
  const Json page = snapshot(LINK_111, R"([
      {"product_id":"111","images":[")" + A + R"("],"detail_imgs":[")" + A + R"("],
       "sku_images":[{"url":")" + B + R"(","name":"X"},{"url":")" + B + R"(","name":"Y"},"odd"],
       "skus":[")" + C + R"("]},
      {"item_id":"111","main_images":[")" + A + R"(",")" + C + R"("]}])",
                             R"(,"dom":{"productId":"111","title":"文档标题","main":[")" + A + R"("],"video":[")" + V + R"("]})");
  const ProductSnapshot product = extract_product(page, ALL_KINDS);
  EXPECT_EQ(urls_of(product), (std::vector<std::string>{"main " + A, "main " + C, "detail " + A, "sku " + B, "sku " + C,
                                                        "video " + V}));
  // The repeated B keeps the later name, Y.
  EXPECT_EQ(product.assets()[3].name(), "Y");
  // C came from a plain string list, so it has no name.
  EXPECT_EQ(product.assets()[4].name(), "");
  EXPECT_EQ(product.title(), "文档标题");  // the first candidate has neither title nor name
}

TEST(ProductExtraction, IgnoresDocumentDataOfAnotherProduct) {
  // The dom names product 222 as a number, which differs from the wanted 111.
  const std::string dom = R"(,"title":"快照标题","dom":{"productId":222,"title":"别的商品","main":[")" + B + R"("]})";
  ProductSnapshot product = extract_product(snapshot(LINK_111, R"([{"product_id":"111","images":[")" + A + R"("]}])", dom), {"main"});
  EXPECT_EQ(urls_of(product), std::vector<std::string>{"main " + A});
  // The other product's dom title is ignored, so the snapshot's title is used.
  EXPECT_EQ(product.title(), "快照标题");
  // The document of the wanted product gives title, id and media.
  product = extract_product(snapshot(LINK_111, "[]", R"(,"dom":{"productId":"111","title":"文档","main":[")" + B + R"("]})"),
                            {"main"});
  EXPECT_EQ(product.title(), "文档");
  // The empty payload list leaves the dom of the wanted product as the only source of title, id
  // and media.
  EXPECT_EQ(product.product_id(), "111");
  EXPECT_EQ(urls_of(product), std::vector<std::string>{"main " + B});
}

TEST(ProductExtraction, CutsReviewsAndCountsAssetsOverAllKinds) {
  // Two candidates carry 15 texts for sku a and 10 for sku b. pop_back removes each list's
  // trailing comma so the JSON stays valid.
  std::string texts_a, texts_b;
  for (int i = 0; i < 15; ++i) texts_a += R"({"sku":"a","content":"A)" + std::to_string(i) + R"("},)";
  for (int i = 0; i < 10; ++i) texts_b += R"({"sku":"b","content":"B)" + std::to_string(i) + R"("},)";
  texts_a.pop_back();
  texts_b.pop_back();
  const Json reviews_only = snapshot(LINK_111, R"([{"product_id":"111","reviews":[],"review_texts":[)" + texts_a +
                                                   R"(]},{"product_id":"111","reviews":[],"review_texts":[)" + texts_b + "]}]");
  const ProductSnapshot product = extract_product(reviews_only, ALL_KINDS);
  EXPECT_TRUE(product.assets().empty());
  // 25 texts are cut to 20. Index 19 being B4 fits keeping the first 20 in payload order: A0 to
  // A14, then B0 to B4.
  ASSERT_EQ(product.reviews().size(), 20u);
  EXPECT_EQ(product.reviews()[19], ProductReview("b", "B4"));
  // Review texts alone do not count as found data when "review" is not selected.
  EXPECT_EQ(refusal(reviews_only, {"main"}), NOTHING_FOUND_MESSAGE);

  // Returns a JSON array of `count` distinct picture addresses, numbered from 0 after `prefix`.
  const auto pictures = [](const char* prefix, int count) {
    std::string list = "[";
    for (int i = 0; i < count; ++i) list += std::string(i ? "," : "") + "\"https://p3.douyinpic.com/" + prefix + std::to_string(i) + "\"";
    return list + "]";
  };
  const Json exactly = snapshot(LINK_111, R"([{"product_id":"111","images":)" + pictures("m", 200) +
                                              R"(,"detail_imgs":)" + pictures("d", 100) + "}]");
  // 200 main plus 100 detail gives 300 assets, which are accepted.
  EXPECT_EQ(extract_product(exactly, ALL_KINDS).assets().size(), 300u);
  const Json over = snapshot(LINK_111, R"([{"product_id":"111","images":)" + pictures("m", 200) +
                                           R"(,"detail_imgs":)" + pictures("d", 101) + "}]");
  // One more detail picture makes 301 and is refused, so the limit counts assets over all kinds
  // together.
  EXPECT_EQ(refusal(over), TOO_MANY_ASSETS_MESSAGE);
}

// The capture hands the web-product packet over apart from the page's own
// snapshot: it reads as the entry after the page's payloads, and only where
// that entry is read.
TEST(ProductExtraction, AWebProductPacketGivenApartReadsAsTheEntryAfterThePagesOwn) {
  const std::string link = "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=35771";
  const std::string product = R"({"product_id":"35771","images":[")" + A + R"("]})";
  const Json packet = parse(R"({"__kovraWebProduct": true, "product_id": "35771",
      "sku": {"status_code": 0, "data": {"big_pic": {"1": ")" +
                            C + R"("},
              "specs": [{"spec_items": [{"id": 1, "name": "红色"}]}]}}})");
  const Kinds kinds{"main", "sku"};
  const std::vector<std::string> with_sku{"main " + A, "sku " + C};

  const Json page = snapshot(link, "[" + product + "]");
  // The packet passed by pointer adds the sku picture C, named from spec item 1.
  EXPECT_EQ(urls_of(extract_product(page, &packet, kinds, link)), with_sku);
  const Json inline_packet = snapshot(link, "[" + product + "," + json::write_compact(packet) + "]");
  // Passing the packet apart gives the same assets as placing it inline after the page's payloads.
  EXPECT_EQ(urls_of(extract_product(page, &packet, kinds, link)), urls_of(extract_product(inline_packet, kinds)));
  // With a null packet, only the page's main picture remains.
  EXPECT_EQ(urls_of(extract_product(page, nullptr, kinds, link)), std::vector<std::string>{"main " + A});

  // A hundred entries of the page's own leave no room for it.
  std::string hundred = "[" + product;
  // 99 filler entries after the product make 100 page entries, so the packet would be entry 101,
  // past the limit shown at 182.
  for (int i = 1; i < 100; ++i) hundred += R"(,{"filler":)" + std::to_string(i) + "}";
  hundred += "]";
  EXPECT_EQ(urls_of(extract_product(snapshot(link, hundred), &packet, kinds, link)),
            std::vector<std::string>{"main " + A});

  // Page payloads of another shape count as none beside it.
  EXPECT_EQ(urls_of(extract_product(snapshot(link, R"("text")"), &packet, {"sku"}, link)),
            std::vector<std::string>{"sku " + C});
  // Without a packet, a payloads value that is not an array is a value error rather than being
  // counted as empty.
  EXPECT_THROW(extract_product(snapshot(link, R"("text")"), nullptr, {"sku"}, link), InvalidValue);
}

TEST(ProductExtraction, RefusesDataOfTheWrongShapeAsAValueError) {
  for (const std::string& page : {
           std::string(R"({"payloads":"text"})"),
           std::string(R"({"payloads":[],"dom":"x"})"),
           std::string(R"({"url":5})"),
           std::string(R"({"requested_url":"https://[broken/product/1"})"),
           std::string(R"([])"),
       }) {
    // Pages of the wrong shape raise InvalidValue, not a ProductError: a string for payloads, a
    // string for dom, a number for url, an address that cannot be parsed, or a top level that is
    // not an object.
    EXPECT_THROW(extract_product(parse(page), ALL_KINDS), InvalidValue) << page;
  }
  // The entry point that takes text reports malformed JSON as JsonSyntaxError before any
  // extraction starts.
  EXPECT_THROW(extract_product_from_json("{\"url\":", ALL_KINDS), JsonSyntaxError);
}

}  // namespace
}  // namespace kovra::product
