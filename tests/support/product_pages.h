#pragma once
// Page data of one product as the platform's pages deliver it, for the
// capture and collection tests: the answers a product page receives (its
// product data and its detail pictures), the web-product answers (SKU data
// and buyer reviews) and page snapshots made of them.

#include <string>
#include <vector>

#include "app/domain/json.h"

namespace kovra::testing {

inline const std::string PRODUCT_ID = "3600000000001";
inline const std::string PRODUCT_LINK =
    "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=" + PRODUCT_ID;
inline const std::string PRODUCT_TITLE = "测试商品 <b>夏季</b> 连衣裙";
inline const std::string MEDIA = "https://p3.douyinpic.com";
inline const std::string DETAIL_PICTURES_URL =
    "https://haohuo.jinritemai.com/aweme/v2/shop/promotion/pack/detail/?product_id=" + PRODUCT_ID;

// The product page's own product answer: main pictures and videos.
inline Json product_answer(const std::vector<std::string>& images, const std::vector<std::string>& videos = {},
                           const std::string& id = PRODUCT_ID, const std::string& title = PRODUCT_TITLE) {
  Json media = Json::array();
  if (!images.empty()) media.push_back(Json{{"type", "image"}, {"content_list", images}});
  if (!videos.empty()) media.push_back(Json{{"type", "video"}, {"content_list", videos}});
  return Json{
      {"status_code", 0},
      {"promotion_h5", Json{{"basic_info_data", Json{{"product_id", id}, {"title_info", Json{{"title", title}}}}},
                            {"head_figure_data", Json{{"media_list", media}}}}}};
}

// The answer with the product's detail pictures.
inline Json detail_answer(const std::vector<std::string>& pictures) {
  return Json{{"status_code", 0}, {"detail_info", Json{{"detail_imgs", pictures}}}};
}

// The platform's SKU answer: one attribute (such as the colour) whose items have pictures.
inline Json sku_answer(const std::vector<std::pair<std::string, std::string>>& named_pictures) {
  Json big_pic = Json::object();
  Json items = Json::array();
  int id = 100;
  for (const auto& [name, url] : named_pictures) {
    big_pic[std::to_string(id)] = url;
    items.push_back(Json{{"id", id}, {"name", name}});
    ++id;
  }
  return Json{{"status_code", 0},
              {"data", Json{{"big_pic", big_pic}, {"specs", Json::array({Json{{"spec_items", items}}})}}}};
}

// The platform's answer with buyer reviews, each with its photos.
inline Json comments_answer(const std::vector<std::pair<std::string, std::vector<std::string>>>& reviews) {
  Json comments = Json::array();
  for (const auto& [content, photos] : reviews) {
    comments.push_back(Json{{"Content", content}, {"Sku", "红色 M"}, {"Photos", photos}});
  }
  return Json{{"status_code", 0}, {"data", Json{{"Comments", comments}}}};
}

// A recorded answer as the capture script hands it over.
inline Json response_packet(const std::string& request_url, Json data, std::vector<std::string> product_ids = {}) {
  Json packet{{"__kovraResponse", true}, {"request_url", request_url}, {"data", std::move(data)}};
  if (!product_ids.empty()) packet["product_ids"] = product_ids;
  return packet;
}

// A page snapshot as the snapshot script returns it.
inline Json page_snapshot(Json payloads, const std::string& url = PRODUCT_LINK, bool interaction_required = false) {
  return Json{{"url", url},
              {"title", "商品详情"},
              {"interaction_required", interaction_required},
              {"payloads", std::move(payloads)},
              {"dom", Json{{"productId", PRODUCT_ID}, {"title", ""}}}};
}

// The product page with two main pictures and, when asked, its detail pictures.
inline Json product_page(bool with_details = true, const std::vector<std::string>& videos = {}) {
  Json payloads =
      Json::array({response_packet("https://haohuo.jinritemai.com/api/product/h5?id=" + PRODUCT_ID,
                                   product_answer({MEDIA + "/main-1.jpeg", MEDIA + "/main-2.jpeg"}, videos))});
  if (with_details) {
    payloads.push_back(response_packet(DETAIL_PICTURES_URL, detail_answer({MEDIA + "/detail-1.jpeg"}), {PRODUCT_ID}));
  }
  return page_snapshot(std::move(payloads));
}

}  // namespace kovra::testing
