// The media address search over captured values: key order, the url_list
// mirror rule, base64 "main_url" under the video keys, and laziness.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/domain/json.h"
#include "app/platform/crypto.h"
#include "app/product/media_url_search.h"

namespace kovra::product {
namespace {

using Urls = std::vector<std::string>;

// Addresses on media hosts over https; the cases below pair them with foreign hosts and plain
// http, which are never returned.
const std::string A = "https://p3.douyinpic.com/a.jpg";
const std::string B = "https://p9.douyinpic.com/b.jpg";
const std::string V = "https://v26.douyinvod.com/v.mp4";

Json parse(const std::string& text) { return json::parse_strict(text); }

// Encodes text for the base64 main_url cases.
std::string base64(const std::string& text) {
  return crypto::base64_encode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(MediaUrlSearch, FindsAddressesInOrder) {
  struct Case {
    std::string value;
    bool video;
    Urls urls;
  };
  // Rules traced here: an array url_list yields only its first media address and, even when empty,
  // hides the object's other keys, while a string url_list is ignored; keys are read in the
  // search's own order (url before src), not member order; duplicates stay; main_url, play_addr
  // and video_url count only when video is true, and uri, image, images and sku_image are ignored
  // when it is.
  const std::vector<Case> cases{
      {"\"" + A + "\"", false, {A}},
      {R"("https://evil.example/a.jpg")", false, {}},
      {R"("http://p3.douyinpic.com/a.jpg")", false, {}},
      {R"({"url_list":["https://evil.example/x",")" + A + R"(",")" + B + R"("]})", false, {A}},
      {R"({"url_list":[],"url":")" + A + R"("})", false, {}},
      {R"({"url_list":")" + A + R"("})", false, {}},
      {R"({"url_list":")" + A + R"(","src":")" + B + R"("})", false, {B}},
      {R"({"src":")" + A + R"(","url":")" + B + R"("})", false, {B, A}},  // key order, not member order
      {R"({"url":")" + A + R"(","src":")" + A + R"("})", false, {A, A}},
      {R"({"images":[{"url_list":[")" + A + R"(",")" + B + R"("]},{"url_list":[")" + B + R"("]}]})", false, {A, B}},
      {R"({"url":{"url_list":[{"uri":"x"},")" + B + R"("]}})", false, {B}},
      {R"({"main_url":")" + A + R"(","play_addr":")" + B + R"(","video_url":")" + V + R"("})", false, {}},
      {R"({"uri":")" + A + R"(","image":")" + A + R"(","images":")" + A + R"(","sku_image":")" + A + R"("})", true, {}},
      {R"({"play_addr":{"url_list":[")" + V + R"("]},"download_addr":")" + B + R"("})", true, {V, B}},
      {R"({"main_url":")" + base64(V) + R"("})", true, {V}},
      {R"({"main_url":")" + V + R"("})", true, {V}},
      {R"({"main_url":")" + base64("https://evil.example/v") + R"("})", true, {}},
      {R"({"main_url":")" + base64(V).insert(4, "\\n") + R"(","play_addr":")" + B + R"("})", true, {B}},
      {R"({"main_url":")" + base64("\xff\xfe") + R"(","play_addr":")" + B + R"("})", true, {B}},
      {R"({"main_url":"","play_url":")" + V + R"("})", true, {V}},
      {R"([1, true, null, 2.5, {"url": 7}, [[")" + A + R"("]]])", false, {A}},
  };
  // Under video, main_url is read as base64 or as a plain address; a decoded value that is not a
  // media address, one with a newline inside, or bytes that are not an address are skipped and the
  // next video key is still read. Numbers, booleans and null are skipped, and nested arrays are
  // searched.
  for (const Case& item : cases) EXPECT_EQ(media_urls(parse(item.value), item.video), item.urls) << item.value;
}

TEST(MediaUrlSearch, StopsWhenTheConsumerStops) {
  const Json value = parse(R"([")" + A + R"(",")" + B + R"(", ")" + V + R"("])");
  Urls seen;
  // Returning false from the consumer ends the search at once: V is never offered and the call
  // itself returns false.
  EXPECT_FALSE(_urls(value, false, [&](const std::string& url) {
    seen.push_back(url);
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (Urls{A, B}));
}

TEST(MediaUrlSearch, SurvivesDeepNestingWithoutEndingTheProgram) {
  Json value = A;
  // 100000 nested arrays return an empty result instead of exhausting the stack, while A wrapped
  // exactly MAX_SEARCH_DEPTH times is still found.
  for (int i = 0; i < 100000; ++i) value = Json::array({std::move(value)});
  EXPECT_TRUE(media_urls(value).empty());
  Json shallow = A;
  for (std::size_t i = 0; i < MAX_SEARCH_DEPTH; ++i) shallow = Json::array({std::move(shallow)});
  EXPECT_EQ(media_urls(shallow), Urls{A});
}

}  // namespace
}  // namespace kovra::product
