#pragma once
// Detail-page response packets: the platform's answers to a product page's
// own data requests, recorded by the capture browser's page script. A packet
// is an object of the page snapshot's payload list whose "__kovraResponse"
// is exactly true, with the answer body in "data", the request's address in
// "request_url" and, for detail-picture answers, the ids the request was
// made for in "product_ids". Any other object of the list is read as an
// answer body itself, for product data only.
//
// The reader is a pure function: no I/O, no state, no errors of its own;
// whatever does not fit is skipped.

#include <string_view>

#include "app/domain/json.h"
#include "app/product/page_values.h"

namespace kovra::product {

// Product records ({"product_id", "title", "images", "video"}) of every
// answer body with product detail data ("promotion_h5"), in payload order;
// then detail-picture records ({"product_id", "detail_imgs"}) of the
// detail-picture answers, but only when exactly one product id is verified
// (equal to `wanted`, or any when `wanted` is "") and only from answers
// whose "product_ids" name that id alone. `payloads` is the payload list as
// extraction hands it over (its first PAYLOAD_LIMIT entries).
Json _h5_product_records(const PayloadEntries& payloads, std::string_view wanted);

// The same over the JSON text of a payload list, for fuzzing and tools:
// parses strictly (JsonSyntaxError) and reads the first PAYLOAD_LIMIT
// entries of an array (none of anything else), as extraction does.
Json h5_product_records_from_json(std::string_view payloads_json, std::string_view wanted);

}  // namespace kovra::product
