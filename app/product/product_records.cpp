/*
 * Answers whether a text is exactly one of the five KINDS names, by a linear search.
 */
#include "app/product/product_records.h"

#include <algorithm>

namespace kovra::product {

bool is_kind(std::string_view kind) { return std::find(KINDS.begin(), KINDS.end(), kind) != KINDS.end(); }

}  // namespace kovra::product
