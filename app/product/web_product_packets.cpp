/*
 * Turns the capture browser's web-product packets into plain JSON records. _web_product_records
 * keeps each packet whose marker is exactly true and whose id passes is_web_product_id. For such a
 * packet it fills one record by reading the SKU answer into picture entries and the comment answer
 * into picture and text entries. Both readers accept an answer only when answer_body finds an
 * object with a passing status and an object "data". Every list they walk is clipped by
 * first_elements, and every text they keep is cut to a character limit.
 */
#include "app/product/web_product_packets.h"

#include <QChar>
#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>

#include "app/domain/text.h"
#include "app/product/page_values.h"
#include "app/product/product_records.h"
#include "app/product/product_text.h"
#include "app/product/product_urls.h"

namespace kovra::product {
namespace {

// The answer's body when its status says success and it is an object.
const Json* answer_body(const Json* answer) {
  if (is_empty(answer) || !answer->is_object()) return nullptr;
  if (!status_code_is_zero(*answer, false)) return nullptr;
  const Json* data = member(*answer, "data");
  return data && data->is_object() ? data : nullptr;
}

// The first `limit` elements of a set array; nothing of any other value.
std::span<const Json> first_elements(const Json* value, std::size_t limit) {
  if (is_empty(value) || !value->is_array()) return {};
  const auto& elements = value->get_ref<const Json::array_t&>();
  // The span points into the answer's own array, so it is valid only while that Json lives.
  return std::span<const Json>(elements.data(), std::min(elements.size(), limit));
}

void read_sku_pictures(const Json* answer, Json& sku_images) {
  const Json* data = answer_body(answer);
  if (!data) return;
  const Json* big_pic = member(*data, "big_pic");
  // A set "big_pic" that is not an object drops the whole SKU answer, not just its pictures.
  if (is_set(big_pic) && !big_pic->is_object()) return;

  // Items name their picture by id; an index keeps large answers linear.
  std::unordered_map<std::string_view, const Json*> pictures;
  if (is_set(big_pic)) {
    // The string_view keys point into the answer's object keys, which outlive this call's use of
    // the map.
    for (auto it = big_pic->begin(); it != big_pic->end(); ++it) pictures.try_emplace(it.key(), &it.value());
  }
  for (const Json& spec : first_elements(member(*data, "specs"), MAX_SPECS)) {
    if (!spec.is_object()) continue;
    // Each option group is clipped to MAX_ASSETS items, and there are at most MAX_SPECS groups.
    for (const Json& item : first_elements(member(spec, "spec_items"), MAX_ASSETS)) {
      if (!item.is_object()) continue;
      const Json* id = member(item, "id");
      // The id is matched by its text form. An item without an id uses the key "", which matches
      // only a picture stored under an empty name.
      const std::string key = id ? text_form(*id) : std::string();
      const auto picture = pictures.find(key);
      if (picture == pictures.end() || !picture->second->is_string()) continue;
      const std::string& url = picture->second->get_ref<const std::string&>();
      if (!is_media_url(url)) continue;
      Json entry = Json::object();
      entry["url"] = url;
      entry["name"] = cut_code_points(text_form_or_empty(member(item, "name")), MAX_SKU_NAME_CHARS);
      sku_images.push_back(std::move(entry));
    }
  }
}

void read_reviews(const Json* answer, Json& reviews, Json& review_texts) {
  const Json* data = answer_body(answer);
  if (!data) return;
  for (const Json& comment : first_elements(member(*data, "Comments"), MAX_COMMENTS)) {
    if (!comment.is_object()) continue;
    const Json* photos = member(comment, "Photos");
    Json pictures = Json::object();
    // Each comment object adds one picture entry even when it has no text; "Photos" is copied as
    // it stands, and an empty one becomes [].
    pictures["images"] = is_empty(photos) ? Json::array() : *photos;
    reviews.push_back(std::move(pictures));

    const std::string content =
        cut_code_points(text::strip_white_space(text_form_or_empty(member(comment, "Content"))), MAX_REVIEW_CHARS);
    // Comments whose stripped text is empty add no text entry, so "reviews" and "review_texts" can
    // differ in length and index.
    if (content.empty()) continue;
    Json review = Json::object();
    review["sku"] = cut_code_points(text_form_or_empty(member(comment, "Sku")), MAX_REVIEW_SKU_CHARS);
    review["content"] = content;
    review_texts.push_back(std::move(review));
  }
}

}  // namespace

// 5 to 30 characters, each a decimal digit of any script (category Nd).
bool is_web_product_id(std::string_view id) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < id.size();) {
    const CodePoint next = code_point_at(id, position);
    // A malformed byte decodes to U+FFFD, which is no decimal digit, so such an id is refused.
    if (QChar::category(static_cast<char32_t>(next.value)) != QChar::Number_DecimalDigit) return false;
    position += next.length;
    // Stops as soon as a 31st character is counted. An empty id ends with count 0 and fails the
    // minimum of 5.
    if (++count > 30) return false;
  }
  return count >= 5;
}

Json _web_product_records(const PayloadEntries& payloads) {
  Json records = Json::array();
  for (const Json& packet : payloads) {
    const Json* marker = member(packet, "__kovraWebProduct");
    // Only a boolean true counts; 1 or "true" do not.
    if (!marker || !marker->is_boolean() || !marker->get<bool>()) continue;
    const Json* id = member(packet, "product_id");
    // An id that is a float, boolean, array or object skips the packet; an unset id yields "" and
    // fails the digit test below.
    if (is_set(id) && !id->is_string() && !id->is_number_integer()) continue;
    const std::string product_id = text_form_or_empty(id);
    if (!is_web_product_id(product_id)) continue;

    Json record = Json::object();
    record["product_id"] = product_id;
    // The three arrays exist before the readers run because the readers only append to them; a
    // packet without answers still yields a record with empty lists.
    record["sku_images"] = Json::array();
    record["reviews"] = Json::array();
    record["review_texts"] = Json::array();
    read_sku_pictures(member(packet, "sku"), record["sku_images"]);
    read_reviews(member(packet, "comments"), record["reviews"], record["review_texts"]);
    records.push_back(std::move(record));
  }
  return records;
}

Json web_product_records_from_json(std::string_view payloads_json) {
  const Json payloads = json::parse_strict(payloads_json);
  return _web_product_records(first_payloads(payloads));
}

}  // namespace kovra::product
