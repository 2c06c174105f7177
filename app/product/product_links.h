#pragma once
// Product share links: picking the links to collect out of pasted text, and
// reading the product id that a link or page address names.

#include <string>
#include <string_view>
#include <vector>

namespace kovra::product {

inline constexpr std::size_t MAX_LINKS = 100;

inline constexpr const char* NO_VALID_LINK_MESSAGE = "请粘贴有效的抖音或精选联盟商品分享链接；不支持裸商品 ID。";
inline constexpr const char* TOO_MANY_LINKS_MESSAGE = "一次最多采集 100 个商品链接。";

// The distinct product share links of `text` in order of first appearance,
// exactly as written (trailing punctuation removed). Throws ProductError
// with NO_VALID_LINK_MESSAGE when none is found or the text is not UTF-8,
// and TOO_MANY_LINKS_MESSAGE when more than MAX_LINKS are (the input is
// refused whole).
std::vector<std::string> parse_product_inputs(std::string_view text);

// The product id that `url` names: the first non-empty query value of
// "product_id", "promotion_id", "item_id" or "id" (in this order), else the
// digits of a "/product/", "/goods/" or "/promotion/" path segment followed
// by "/" or the end, else "". Throws InvalidValue when the address cannot be
// split.
std::string _target_id(std::string_view url);

}  // namespace kovra::product
