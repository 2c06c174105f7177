// The readers of a product page's captured packets on arbitrary payload
// lists: the detail-page reader and the web-product reader. The first line
// of the input is the wanted product id (often empty), the rest the JSON
// text of the payload list. Both refuse only text that is not one strict
// JSON value (JsonSyntaxError); everything else they read or skip. The
// records they give keep the shapes and limits their callers rely on.

#include <set>

#include "app/domain/json.h"
#include "app/domain/text.h"
#include "app/product/detail_page_packets.h"
#include "app/product/page_values.h"
#include "app/product/product_records.h"
#include "app/product/product_urls.h"
#include "app/product/web_product_packets.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;
using namespace kovra::product;
using fuzzing::require;

bool is_text_within(const Json& value, std::size_t max_characters) {
  return value.is_string() && text::is_valid_utf8(value.get_ref<const std::string&>()) &&
         text::code_point_count(value.get_ref<const std::string&>()) <= max_characters;
}

// Product records first, then detail-picture records of one verified
// product: the wanted one when an id is wanted.
void check_detail_records(const Json& records, std::string_view wanted) {
  require(records.is_array(), "detail records are a list");
  bool detail_seen = false;
  std::set<std::string> product_ids;
  std::size_t product_records = 0;
  for (const Json& record : records) {
    require(record.is_object(), "a detail record is an object");
    const Json* id = member(record, "product_id");
    require(id && id->is_string() && !id->get_ref<const std::string&>().empty(), "every record names its product");
    const std::string& product_id = id->get_ref<const std::string&>();
    if (json::has_exact_members(record, {"product_id", "detail_imgs"})) {
      detail_seen = true;
      require(wanted.empty() || product_id == wanted, "detail pictures only of the wanted product");
      require(product_ids.contains(product_id), "detail pictures only of a product read before");
      continue;
    }
    require(!detail_seen, "product records come before detail pictures");
    require(json::has_exact_members(record, {"product_id", "title", "images", "video"}), "product record members");
    require(record.at("images").is_array() && record.at("video").is_array(), "media lists");
    if (wanted.empty() || product_id == wanted) product_ids.insert(product_id);
    ++product_records;
  }
  require(product_records <= PAYLOAD_LIMIT, "at most one product record per payload read");
  require(!detail_seen || product_ids.size() == 1, "detail pictures only when one product is verified");
}

void check_web_records(const Json& records) {
  require(records.is_array() && records.size() <= PAYLOAD_LIMIT, "web records: one per packet read");
  for (const Json& record : records) {
    require(json::has_exact_members(record, {"product_id", "sku_images", "reviews", "review_texts"}),
            "web record members");
    const Json& id = record.at("product_id");
    require(id.is_string(), "product id is text");
    const std::size_t digits = text::code_point_count(id.get_ref<const std::string&>());
    require(digits >= 5 && digits <= 30, "product id length");
    for (const Json& picture : record.at("sku_images")) {
      require(json::has_exact_members(picture, {"url", "name"}), "SKU picture members");
      require(picture.at("url").is_string() && is_media_url(picture.at("url").get_ref<const std::string&>()),
              "SKU pictures lie on the media hosts");
      require(is_text_within(picture.at("name"), MAX_SKU_NAME_CHARS), "SKU name length");
    }
    require(record.at("sku_images").size() <= MAX_SPECS * MAX_ASSETS, "SKU pictures read");
    const Json& reviews = record.at("reviews");
    const Json& texts = record.at("review_texts");
    require(reviews.is_array() && reviews.size() <= MAX_COMMENTS, "reviews read");
    require(texts.is_array() && texts.size() <= reviews.size(), "review texts come from reviews read");
    for (const Json& review : reviews) {
      require(json::has_exact_members(review, {"images"}), "review members");
    }
    for (const Json& review : texts) {
      require(json::has_exact_members(review, {"sku", "content"}), "review text members");
      require(is_text_within(review.at("sku"), MAX_REVIEW_SKU_CHARS), "review SKU length");
      require(is_text_within(review.at("content"), MAX_REVIEW_CHARS), "review length");
      require(!review.at("content").get_ref<const std::string&>().empty(), "review texts are not empty");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::string_view wanted = input.take_field('\n');
  const std::string_view payloads = input.rest();

  Json detail_records;
  try {
    detail_records = h5_product_records_from_json(payloads, wanted);
  } catch (const JsonSyntaxError&) {
    return 0;
  }
  check_detail_records(detail_records, wanted);
  check_web_records(web_product_records_from_json(payloads));
  return 0;
}
