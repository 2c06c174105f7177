/*
 * Extracts product records from captured page payloads. Each payload, or the data of a marked
 * captured answer, that has a zero status and product detail becomes a record of id, title, images
 * and video. When exactly one distinct id matches `wanted` (any id, if `wanted` is empty), marked
 * answers from the detail-picture address that name only that id add records of its detail
 * pictures. h5_product_records_from_json parses the text strictly and passes on the payloads that
 * first_payloads picks.
 */
#include "app/product/detail_page_packets.h"

#include <set>
#include <string>

#include "app/product/page_values.h"
#include "app/product/product_hosts.h"
#include "app/product/product_urls.h"

namespace kovra::product {
namespace {

constexpr std::string_view DETAIL_PICTURE_PATH = "/aweme/v2/shop/promotion/pack/detail/";

bool is_marked_packet(const Json& entry) {
  // Only a literal true marks a captured answer whose body sits under data. Any other value leaves
  // the entry itself as the body.
  const Json* marker = member(entry, "__kovraResponse");
  return marker && marker->is_boolean() && marker->get<bool>();
}

// A member that may be empty (then it counts as an empty object) or an
// object; nullptr for a set value of another kind, which skips the entry.
const Json* object_or_empty(const Json* value) {
  static const Json EMPTY_OBJECT = Json::object();
  if (is_empty(value)) return &EMPTY_OBJECT;
  return value->is_object() ? value : nullptr;
}

// The product record of one answer body, if it holds product data.
std::optional<Json> product_record(const Json& body) {
  // An answer with a non-zero status, or without a promotion_h5 object, holds no product data.
  if (!body.is_object() || !status_code_is_zero(body, true)) return std::nullopt;
  const Json* detail = member(body, "promotion_h5");
  if (!detail || !detail->is_object()) return std::nullopt;

  const auto basic = object_or_empty(member(*detail, "basic_info_data"));
  if (!basic) return std::nullopt;
  const std::string product_id = text_form_or_empty(member(*basic, "product_id"));
  if (product_id.empty()) return std::nullopt;
  const auto title_info = object_or_empty(member(*basic, "title_info"));
  const auto head = object_or_empty(member(*detail, "head_figure_data"));
  // title_info or head_figure_data set to a non-object rejects the whole body, while missing ones
  // count as empty.
  if (!title_info || !head) return std::nullopt;
  const Json* title = member(*title_info, "title");

  Json images = Json::array();
  Json video = Json::array();
  // A missing media_list gives empty image and video lists. A non-array one rejects the body.
  if (const Json* media_list = member(*head, "media_list")) {
    if (!media_list->is_array()) return std::nullopt;
    for (const Json& entry : *media_list) {
      if (!entry.is_object()) continue;
      const Json* type = member(entry, "type");
      Json* target = nullptr;
      // Entries with no type or another type are skipped. Content items are appended whole, so
      // image entries with 2 and 3 items give 5 images.
      if (type && *type == "image") {
        target = &images;
      } else if (type && *type == "video") {
        target = &video;
      } else {
        continue;
      }
      const Json* content = member(entry, "content_list");
      if (is_empty(content)) continue;
      // A content_list set to a non-array rejects the whole body, not just this entry.
      if (!content->is_array()) return std::nullopt;
      for (const Json& item : *content) target->push_back(item);
    }
  }

  Json record = Json::object();
  record["product_id"] = product_id;
  // A missing title becomes the empty string; a present one is copied whatever its kind.
  record["title"] = title ? *title : Json("");
  record["images"] = std::move(images);
  record["video"] = std::move(video);
  return record;
}

bool is_detail_picture_address(const Json* request_url) {
  if (!request_url || !request_url->is_string()) return false;
  try {
    const ProductUrl url = split_product_url(request_url->get_ref<const std::string&>());
    // Only https on the detail host with exactly this path counts. An address that cannot be split
    // is no match.
    return url.scheme == "https" && url.host == ECOMMERCE_DETAIL_HOST && url.path == DETAIL_PICTURE_PATH;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

bool names_only(const Json* product_ids, const std::string& verified) {
  // Exactly one id must be listed, as a string equal to the verified one, so ["1","2"] or [1]
  // fails.
  return product_ids && product_ids->is_array() && product_ids->size() == 1 && (*product_ids)[0].is_string() &&
         (*product_ids)[0].get_ref<const std::string&>() == verified;
}

}  // namespace

Json _h5_product_records(const PayloadEntries& payloads, std::string_view wanted) {
  Json records = Json::array();

  std::set<std::string> verified;
  for (const Json& entry : payloads) {
    if (!entry.is_object()) continue;
    const Json* body = &entry;
    if (is_marked_packet(entry)) body = member(entry, "data");
    if (!body) continue;
    auto record = product_record(*body);
    if (!record) continue;
    const std::string& id = (*record)["product_id"].get_ref<const std::string&>();
    // Every record is kept, but only matching ids count toward verification, and repeats of one id
    // collapse in the set.
    if (wanted.empty() || id == wanted) verified.insert(id);
    records.push_back(std::move(*record));
  }
  // Zero or several distinct verified ids add no pictures. For example, an empty `wanted` with
  // bodies for ids 7 and 9 gives just two product records.
  if (verified.size() != 1) return records;
  const std::string& verified_id = *verified.begin();

  for (const Json& entry : payloads) {
    if (!entry.is_object() || !is_marked_packet(entry)) continue;
    if (!is_detail_picture_address(member(entry, "request_url"))) continue;
    if (!names_only(member(entry, "product_ids"), verified_id)) continue;
    const Json* body = member(entry, "data");
    if (!body || !body->is_object() || !status_code_is_zero(*body, true)) continue;
    const Json* detail = member(*body, "detail_info");
    if (!detail || !detail->is_object()) continue;
    const Json* pictures = member(*detail, "detail_imgs");
    // detail_imgs_new is used when detail_imgs is missing or empty. If both are empty, the record
    // gets an empty array.
    if (is_empty(pictures)) pictures = member(*detail, "detail_imgs_new");
    Json record = Json::object();
    record["product_id"] = verified_id;
    record["detail_imgs"] = is_empty(pictures) ? Json::array() : *pictures;
    records.push_back(std::move(record));
  }
  return records;
}

Json h5_product_records_from_json(std::string_view payloads_json, std::string_view wanted) {
  const Json payloads = json::parse_strict(payloads_json);
  return _h5_product_records(first_payloads(payloads), wanted);
}

}  // namespace kovra::product
