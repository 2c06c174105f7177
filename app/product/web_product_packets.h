#pragma once
// Web-product packets: what the capture browser's web-product phase gathers
// on the platform's main web host for SKU pictures and buyer reviews. A
// packet is an object of the payload list whose "__kovraWebProduct" is
// exactly true and whose "product_id" (text or integer) is 5 to 30 decimal
// digits; it may carry the SKU options answer in "sku" and the buyer-review
// answer in "comments".
//
// The reader is a pure function: no I/O, no state, no errors of its own;
// whatever does not fit is skipped.

#include <cstddef>
#include <string_view>

#include "app/domain/json.h"
#include "app/product/page_values.h"

namespace kovra::product {

inline constexpr std::size_t MAX_SPECS = 100;             // SKU option groups read per answer
inline constexpr std::size_t MAX_COMMENTS = 20;           // comments read per answer
inline constexpr std::size_t MAX_SKU_NAME_CHARS = 90;
inline constexpr std::size_t MAX_REVIEW_CHARS = 10000;
inline constexpr std::size_t MAX_REVIEW_SKU_CHARS = 200;

// Whether `id` is a packet's product id: 5 to 30 decimal digits of any
// script (the web-product phase fetches for no other).
bool is_web_product_id(std::string_view id);

// One record per accepted packet, in payload order:
//   {"product_id": text,
//    "sku_images": [{"url", "name"}...],   pictures on the media hosts
//    "reviews": [{"images": Photos}...],   one per comment read
//    "review_texts": [{"sku", "content"}...]}  comments with text
Json _web_product_records(const PayloadEntries& payloads);

// The same over the JSON text of a payload list, for fuzzing and tools:
// parses strictly (JsonSyntaxError) and reads the first PAYLOAD_LIMIT
// entries of an array (none of anything else).
Json web_product_records_from_json(std::string_view payloads_json);

}  // namespace kovra::product
