// The two packet readers over hand-written payload lists: detail-page
// answers (product data and detail pictures) and web-product packets (SKU
// pictures and reviews).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/domain/json.h"
#include "app/product/detail_page_packets.h"
#include "app/product/page_values.h"
#include "app/product/web_product_packets.h"

namespace kovra::product {
namespace {

Json parse(std::string_view text) { return json::parse_strict(text); }

// Runs the detail-page reader over the payloads that first_payloads keeps; `wanted` is the product
// id the caller expects, empty for none.
Json h5(std::string_view payloads, std::string_view wanted = "") {
  const Json list = parse(payloads);
  return _h5_product_records(first_payloads(list), wanted);
}

// The web-product reader over the same payload window.
Json web_list(const Json& list) { return _web_product_records(first_payloads(list)); }
Json web(std::string_view payloads) { return web_list(parse(payloads)); }

// An answer body with product data of `id`.
std::string product_body(const std::string& id, const std::string& extra = "") {
  // The id is spliced in as raw JSON, so callers pass "\"1\"", null or 0 to test its type; `extra`
  // adds members to the top-level body object, such as a status_code.
  return R"({"promotion_h5":{"basic_info_data":{"product_id":)" + id +
         R"(,"title_info":{"title":"T"}},"head_figure_data":{"media_list":[{"type":"image","content_list":["i"]}]}})" +
         extra + "}";
}

// Wraps a body as the data of a marked answer packet.
std::string packet(const std::string& body) { return R"({"__kovraResponse":true,"data":)" + body + "}"; }

// A marked detail-picture answer: request_url and the raw product_ids JSON decide whether it is
// accepted, and its data holds one picture "d" with status 0.
std::string detail_answer(const std::string& ids, const std::string& url =
                                                      "https://haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail/?a=1") {
  return R"({"__kovraResponse":true,"request_url":")" + url + R"(","product_ids":)" + ids +
         R"(,"data":{"status_code":0,"detail_info":{"detail_imgs":["d"]}}})";
}

TEST(DetailPagePackets, BuildProductRecordsFromBodiesAndPackets) {
  // An empty list, and payloads that are not objects, give an empty array rather than failing.
  EXPECT_EQ(h5("[]"), Json::array());
  EXPECT_EQ(h5(R"([1, "x", null, [{}]])"), Json::array());

  const Json records = h5(R"([
    {"__kovraResponse": true, "data": {"status_code": 0, "promotion_h5": {
      "basic_info_data": {"product_id": 3577, "title_info": {"title": "连衣裙"}},
      "head_figure_data": {"media_list": [
        {"type": "image", "content_list": [{"url_list": ["a"]}, "b"]},
        {"type": "video", "content_list": [{"play_addr": "v"}]},
        "not an entry",
        {"type": "gif", "content_list": ["x"]},
        {"type": "image", "content_list": ["c"]},
        {"type": "image", "content_list": null}]}}}},
    {"promotion_h5": {"basic_info_data": {"product_id": "42"}}}
  ])");
  // The numeric id 3577 becomes the string "3577"; images come from the content_list of each
  // "image" entry in order and video from "video" entries, while text entries, other types and a
  // null content_list add nothing. A body with only an id still yields a record with an empty
  // title and empty lists. The first payload is a marked packet and the second a bare body, and
  // both are read.
  EXPECT_EQ(records, parse(R"([
    {"product_id": "3577", "title": "连衣裙", "images": [{"url_list": ["a"]}, "b", "c"], "video": [{"play_addr": "v"}]},
    {"product_id": "42", "title": "", "images": [], "video": []}
  ])"));
}

TEST(DetailPagePackets, UseOnlyBodiesWithStatusZeroAndAProductId) {
  struct Case {
    std::string body;
    bool record;
  };
  // status_code passes when absent, equal to zero in any number form, or false; 10, the string
  // "0", null and true fail. The id must be present: null, the number 0 and "" fail, as do a
  // missing basic_info_data and a promotion_h5 that is not an object.
  const std::vector<Case> cases{
      {product_body("\"1\""), true},
      {product_body("\"1\"", R"(,"status_code":0)"), true},
      {product_body("\"1\"", R"(,"status_code":0.0)"), true},
      {product_body("\"1\"", R"(,"status_code":-0.0)"), true},
      {product_body("\"1\"", R"(,"status_code":false)"), true},
      {product_body("\"1\"", R"(,"status_code":10)"), false},
      {product_body("\"1\"", R"(,"status_code":"0")"), false},
      {product_body("\"1\"", R"(,"status_code":null)"), false},
      {product_body("\"1\"", R"(,"status_code":true)"), false},
      {product_body("null"), false},
      {product_body("0"), false},
      {product_body("\"\""), false},
      {R"({"promotion_h5":{"head_figure_data":{}}})", false},
      {R"({"promotion_h5":"text"})", false},
  };
  for (const Case& item : cases) {
    // Each body is tried bare and inside a marked packet, with the same outcome.
    EXPECT_EQ(h5("[" + item.body + "]").size(), item.record ? 1u : 0u) << item.body;
    EXPECT_EQ(h5("[" + packet(item.body) + "]").size(), item.record ? 1u : 0u) << item.body;
  }
  // A marker other than true makes the object an answer body itself, so its
  // own promotion_h5 counts and its data does not.
  for (const char* marker : {"1", "\"true\""}) {
    // With marker 1 or the string "true", the single record comes from the top-level id "8", not
    // from data's "9".
    const Json records = h5(std::string(R"([{"__kovraResponse":)") + marker +
                            R"(,"data":)" + product_body("\"9\"") + R"(,"promotion_h5":{"basic_info_data":{"product_id":"8"}}}])");
    ASSERT_EQ(records.size(), 1u) << marker;
    EXPECT_EQ(records[0]["product_id"], "8");
  }
}

TEST(DetailPagePackets, AttributeDetailPicturesToTheOneVerifiedProductOnly) {
  const std::string a = packet(product_body("\"111\""));
  const std::string b = packet(product_body("\"222\""));
  // Counts records that carry detail pictures, that is detail records rather than product records.
  const auto detail_count = [](const Json& records) {
    std::size_t count = 0;
    for (const Json& record : records) count += record.contains("detail_imgs") ? 1 : 0;
    return count;
  };

  // Two answers of one product verify it once; the record comes after all product records.
  Json records = h5("[" + detail_answer(R"(["111"])") + "," + a + "," + a + "]", "111");
  // Product records are not merged: the two identical packets give two equal records, and the
  // detail record is appended last although its answer came first in the list.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], records[1]);
  EXPECT_EQ(records[2], parse(R"({"product_id":"111","detail_imgs":["d"]})"));

  // No wanted id and two products: nothing verified for sure, no pictures.
  EXPECT_EQ(detail_count(h5("[" + a + "," + b + "," + detail_answer(R"(["111"])") + "]")), 0u);
  // Wanted A among A and B: B's record is returned too, pictures go to A only.
  records = h5("[" + a + "," + b + "," + detail_answer(R"(["111"])") + "," + detail_answer(R"(["222"])") + "]", "111");
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2]["product_id"], "111");
  // Wanted A, answers only for B: nothing verified.
  EXPECT_EQ(detail_count(h5("[" + b + "," + detail_answer(R"(["222"])") + "]", "111")), 0u);

  // The request must be exactly the detail-picture endpoint, for that id alone.
  for (const std::string& refused : {
           // Refused in turn: plain http, another host, a path without its final slash, a path in
           // different letter case, two ids, a numeric id, a string instead of a list, and a
           // packet without the __kovraResponse marker.
           detail_answer(R"(["111"])", "http://haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail/"),
           detail_answer(R"(["111"])", "https://www.douyin.com/aweme/v2/shop/promotion/pack/detail/"),
           detail_answer(R"(["111"])", "https://haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail"),
           detail_answer(R"(["111"])", "https://haohuo.jinritemai.com/aweme/v2/shop/Promotion/pack/detail/"),
           detail_answer(R"(["111","222"])"),
           detail_answer(R"([111])"),
           detail_answer(R"("111")"),
           std::string(R"({"request_url":"https://haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail/",)"
                       R"("product_ids":["111"],"data":{"detail_info":{"detail_imgs":["d"]}}})"),
       }) {
    EXPECT_EQ(detail_count(h5("[" + a + "," + refused + "]", "111")), 0u) << refused;
  }
  // Letter case of scheme and host, a port, a query, a fragment and user info do not stop the
  // answer being attributed.
  for (const char* url : {"HTTPS://HaoHuo.JinRiTeMai.com:8443/aweme/v2/shop/promotion/pack/detail/?x=1#f",
                          "https://u@haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail/"}) {
    EXPECT_EQ(detail_count(h5("[" + a + "," + detail_answer(R"(["111"])", url) + "]", "111")), 1u) << url;
  }

  // detail_imgs_new stands in for empty detail_imgs; both empty still give a record.
  records = h5("[" + a + R"(,{"__kovraResponse":true,"product_ids":["111"],
      "request_url":"https://haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail/",
      "data":{"detail_info":{"detail_imgs":[],"detail_imgs_new":["n"]}}},
     {"__kovraResponse":true,"product_ids":["111"],
      "request_url":"https://haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail/",
      "data":{"detail_info":{}}}])", "111");
  // Each verified answer adds its own detail record after the one product record, three records in
  // all.
  ASSERT_EQ(records.size(), 3u);
  // The first answer's empty detail_imgs is replaced by detail_imgs_new.
  EXPECT_EQ(records[1]["detail_imgs"], parse(R"(["n"])"));
  // The second answer has neither list and still gives a record with an empty detail_imgs.
  EXPECT_EQ(records[2]["detail_imgs"], Json::array());

  // A detail-picture answer that also holds product data counts in both passes.
  records = h5(R"([{"__kovraResponse":true,"product_ids":["5"],
      "request_url":"https://haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail/",
      "data":{"promotion_h5":{"basic_info_data":{"product_id":"5"}},"detail_info":{"detail_imgs":["d"]}}}])");
  // No wanted id is given, yet with one product in play the answer verifies it: one product record
  // plus one detail record.
  EXPECT_EQ(records.size(), 2u);
}

TEST(WebProductPackets, AcceptOnlyMarkedPacketsWithADigitId) {
  // Builds a one-packet list with the given raw marker and raw id and counts the records.
  const auto count = [](const std::string& marker, const std::string& id) {
    return web(R"([{"__kovraWebProduct":)" + marker + R"(,"product_id":)" + id + "}]").size();
  };
  // Ids of 5 to 30 digits pass, as strings or as an integer, and leading zeros are kept.
  EXPECT_EQ(count("true", "\"12345\""), 1u);
  EXPECT_EQ(count("true", "\"00012\""), 1u);
  EXPECT_EQ(count("true", "123456789012345678"), 1u);
  EXPECT_EQ(count("true", "\"\uff11\uff12\uff13\uff14\uff15\""), 1u);  // full-width digits are digits
  EXPECT_EQ(count("true", "\"" + std::string(30, '7') + "\""), 1u);
  // Refused: 4 or 31 digits, a leading space, a trailing newline, a sign, a negative or decimal
  // number, null and an array.
  for (const std::string& id : {std::string("\"1234\""), "\"" + std::string(31, '7') + "\"", std::string("\" 12345\""),
                                std::string("\"12345\\n\""), std::string("\"+12345\""), std::string("-12345"),
                                std::string("12345.0"), std::string("null"), std::string("[12345]")}) {
    EXPECT_EQ(count("true", id), 0u) << id;
  }
  // The marker must be the boolean true.
  for (const char* marker : {"1", "\"true\"", "false"}) EXPECT_EQ(count(marker, "\"12345\""), 0u) << marker;

  const Json records = web(R"([{"__kovraWebProduct":true,"product_id":"00012"},
                               {"__kovraWebProduct":true,"product_id":"00012"}])");
  // Identical packets are not merged, and a packet with no sku or comments still gives empty
  // lists.
  EXPECT_EQ(records, parse(R"([
    {"product_id":"00012","sku_images":[],"reviews":[],"review_texts":[]},
    {"product_id":"00012","sku_images":[],"reviews":[],"review_texts":[]}])"));
}

TEST(WebProductPackets, ReadSkuPicturesByItemId) {
  const Json records = web(R"([{"__kovraWebProduct":true,"product_id":"12345","sku":{"status_code":0,"data":{
    "big_pic":{"7":"https://p3.douyinpic.com/7.jpg","0":"https://p3.douyinpic.com/0.jpg",
               "":"https://p3.douyinpic.com/none.jpg","8":"https://evil.example/8.jpg","9":5,
               "s":"https://p3.douyinpic.com/7.jpg"},
    "specs":[
      {"spec_items":[{"id":7,"name":"红色"},{"id":0,"name":0},{"name":null},{"id":"8","name":"gone"},
                     {"id":"9"},{"id":"missing"},"not an item",{"id":"s","name":")" + std::string(95, 'n') + R"("}]},
      "not a spec",
      {"spec_items":"text"}]}}}])");
  ASSERT_EQ(records.size(), 1u);
  // Each spec item is looked up in big_pic by its id as text: the number 7 finds key "7", an item
  // with no id finds the empty key. Output follows spec_items order, so 7.jpg appears twice (ids 7
  // and "s"). A non-string name becomes "" and the 95-character name is cut to 90. Items whose
  // picture is foreign ("8"), not a string ("9") or missing are dropped, as are non-object items
  // and specs.
  EXPECT_EQ(records[0]["sku_images"], parse(R"([
    {"url":"https://p3.douyinpic.com/7.jpg","name":"红色"},
    {"url":"https://p3.douyinpic.com/0.jpg","name":""},
    {"url":"https://p3.douyinpic.com/none.jpg","name":""},
    {"url":"https://p3.douyinpic.com/7.jpg","name":")" + std::string(90, 'n') + R"("}])"));
}

// Limits apply by position before wrong kinds are skipped: specs are cut to 100 entries, so the
// leading text takes one slot and 99 groups are read; each group's 301 items are cut to 300; 25
// comments are cut to 20.
TEST(WebProductPackets, CutOptionGroupsItemsAndCommentsBeforeSkippingWrongKinds) {
  Json specs = Json::array();
  specs.push_back("not an object, still counted");
  Json items = Json::array();
  for (int i = 0; i < 301; ++i) items.push_back(Json{{"id", i}});
  for (int i = 0; i < 100; ++i) specs.push_back(Json{{"spec_items", items}});
  Json big_pic = Json::object();
  for (int i = 0; i < 301; ++i) big_pic[std::to_string(i)] = "https://p3.douyinpic.com/" + std::to_string(i);

  Json comments = Json::array();
  for (int i = 0; i < 25; ++i) comments.push_back(Json{{"Content", "好评" + std::to_string(i)}});

  Json packet = Json::object();
  packet["__kovraWebProduct"] = true;
  packet["product_id"] = "12345";
  packet["sku"] = Json{{"status_code", 0}, {"data", Json{{"big_pic", big_pic}, {"specs", specs}}}};
  // A status_code of 0.0 counts as zero for comments too.
  packet["comments"] = Json{{"status_code", 0.0}, {"data", Json{{"Comments", comments}}}};
  const Json records = web_list(Json::array({packet}));
  ASSERT_EQ(records.size(), 1u);
  // 99 option groups read (the first place went to the text), 300 items each.
  EXPECT_EQ(records[0]["sku_images"].size(), 99u * 300u);
  EXPECT_EQ(records[0]["reviews"].size(), 20u);
  // The last text kept is the twentieth comment, "好评19".
  EXPECT_EQ(records[0]["review_texts"].back()["content"], "好评19");
}

TEST(WebProductPackets, ReadReviewsWithTrimmedCutTexts) {
  // Ideographic and ASCII spaces around 10005 x's: the text is trimmed first and then cut, giving
  // exactly 10000 x's.
  const std::string long_text = "\u3000 " + std::string(10005, 'x') + " ";
  // A numeric product_id becomes the string "12345", and a status_code of false passes.
  const Json records = web(R"([{"__kovraWebProduct":true,"product_id":12345,"comments":{"status_code":false,"data":{
    "Comments":[
      {"Content":"  很好看  ","Sku":"  红色 M  ","Photos":[{"url_list":["https://p3.douyinpic.com/r.jpg"]}]},
      {"Content":"\u3000\t"},
      {"Content":")" + long_text + R"(","Sku":")" + std::string(250, 's') + R"("},
      {"Photos":"https://p3.douyinpic.com/single.jpg","Content":7},
      3]}}}])");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["product_id"], "12345");
  // One review per object comment, the 3 being skipped: Photos becomes images, an absent Photos
  // gives [], and a string Photos is passed on unchanged.
  EXPECT_EQ(records[0]["reviews"], parse(R"([
    {"images":[{"url_list":["https://p3.douyinpic.com/r.jpg"]}]},
    {"images":[]},
    {"images":[]},
    {"images":"https://p3.douyinpic.com/single.jpg"}])"));
  const Json& texts = records[0]["review_texts"];
  // Only three texts: the comment made of an ideographic space and a tab trims to nothing and
  // gives no text.
  ASSERT_EQ(texts.size(), 3u);
  // Content is trimmed but sku keeps its spaces.
  EXPECT_EQ(texts[0], parse(R"({"sku":"  红色 M  ","content":"很好看"})"));
  EXPECT_EQ(texts[1]["content"], std::string(10000, 'x'));
  // sku is cut to 200 characters.
  EXPECT_EQ(texts[1]["sku"], std::string(200, 's'));
  // Numeric content 7 becomes "7", and a missing sku becomes "".
  EXPECT_EQ(texts[2], parse(R"({"sku":"","content":"7"})"));
}

TEST(WebProductPackets, DropOnlyTheAnswerWhoseStatusIsNotZero) {
  // Unlike detail-page bodies, the sku answer is dropped when status_code is missing, null, the
  // string "0" or 1, while the comments answer with status 0 is still read.
  for (const char* status : {"", R"("status_code":null,)", R"("status_code":"0",)", R"("status_code":1,)"}) {
    const Json records = web(std::string(R"([{"__kovraWebProduct":true,"product_id":"12345",
      "sku":{)") + status + R"("data":{"big_pic":{"1":"https://p3.douyinpic.com/1"},"specs":[{"spec_items":[{"id":1}]}]}},
      "comments":{"status_code":0,"data":{"Comments":[{"Content":"好"}]}}}])");
    ASSERT_EQ(records.size(), 1u) << status;
    EXPECT_TRUE(records[0]["sku_images"].empty()) << status;
    EXPECT_EQ(records[0]["review_texts"].size(), 1u) << status;
  }
  // Answers of the wrong kind give nothing and fail nothing.
  const Json odd = web(R"([{"__kovraWebProduct":true,"product_id":"12345","sku":"x","comments":{"status_code":0,"data":[]}}])");
  // The record is still returned, with empty lists.
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0]["sku_images"], Json::array());
  EXPECT_EQ(odd[0]["reviews"], Json::array());
}

TEST(PacketReaders, ReadOnlyTheFirstHundredPayloads) {
  std::string payloads = "[";
  for (int i = 0; i < 100; ++i) payloads += "0,";
  payloads += R"({"__kovraWebProduct":true,"product_id":"12345"},)" + product_body("\"1\"") + "]";
  // The 100 zeros fill the window, so the marked packet and the product body at places 101 and 102
  // are never read.
  EXPECT_EQ(web_product_records_from_json(payloads), Json::array());
  EXPECT_EQ(h5_product_records_from_json(payloads, ""), Json::array());
  // A top level that is not a list gives an empty array, while malformed text throws
  // JsonSyntaxError.
  EXPECT_EQ(web_product_records_from_json(R"({"not":"a list"})"), Json::array());
  EXPECT_THROW(web_product_records_from_json("[1,"), JsonSyntaxError);
}

}  // namespace
}  // namespace kovra::product
