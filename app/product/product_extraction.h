#pragma once
// Turning the page snapshot that the capture browser recorded on a product
// page into a ProductSnapshot, after settling which product the page data is
// about and refusing data of another product or of several at once.
//
// The page snapshot (a JSON object; member order as received matters):
//   "requested_url"  text: the task's product link (set by the collection
//                    workspace, never by the browser); first source of the
//                    wanted product id
//   "url"            text: the address of the loaded page; second source
//   "payloads"       array: captured responses ("__kovraResponse" packets,
//                    detail_page_packets.h), web-product packets
//                    ("__kovraWebProduct", web_product_packets.h) and any
//                    other page data; only the first PAYLOAD_LIMIT are read
//   "dom"            object or null: "productId", "title" and one member per
//                    kind ("main", "detail", "sku", "video", "review") with
//                    media addresses in any shape the media search reads
//   "title"          text: the last fallback for the title
// Other members are ignored. Absent, null or empty members count as "".

#include <string>
#include <string_view>
#include <vector>

#include "app/domain/json.h"
#include "app/product/product_records.h"

namespace kovra::product {

inline constexpr const char* IDENTITY_MISMATCH_MESSAGE = "页面商品身份与链接不一致，请重新打开商品详情。";
inline constexpr const char* SEVERAL_PRODUCTS_MESSAGE = "页面包含多个商品，无法确定当前商品，请打开商品详情页重试。";
inline constexpr const char* BROWSER_MOVED_MESSAGE = "当前浏览器商品与任务链接不同，请返回原商品后继续。";
inline constexpr const char* NOTHING_FOUND_MESSAGE =
    "未找到所选类型的商品素材，请确认已打开商品详情并完成登录或页面加载。";
inline constexpr const char* TOO_MANY_ASSETS_MESSAGE = "商品素材数量超过安全上限（300 个），请减少采集类型。";

// Walk limits: values deeper than this below a root are not examined, and
// only this many elements of any array are walked.
inline constexpr std::size_t MAX_WALK_DEPTH = 18;
inline constexpr std::size_t MAX_WALK_ELEMENTS = 500;

// The product of the snapshot with its assets of the selected kinds (names
// outside KINDS are ignored; order and repeats do not matter) and, when
// "review" is selected, its review texts (at most MAX_REVIEWS). Pure: no
// I/O, no state; may run on any thread.
//
// Throws ProductError with one of the five messages above (the page holds
// only other products' data; no wanted id and several products; the browser
// shows another product and no data of the wanted one; nothing of the
// selected kinds; more than MAX_ASSETS assets), and InvalidValue for data of
// the wrong shape (a "payloads" that is no array, a set "dom" that is no
// object, an address that is no text or cannot be split). Callers take any
// std::invalid_argument to mean that the page is not ready yet.
ProductSnapshot extract_product(const Json& snapshot, const std::vector<std::string>& selected_kinds);

// The same with the task's product link given apart: it counts as the
// snapshot's "requested_url", whose own value is then not read, so a caller
// adds it without copying a snapshot that may be large.
ProductSnapshot extract_product(const Json& snapshot, const std::vector<std::string>& selected_kinds,
                                std::string_view requested_url);

// The same for a snapshot whose web-product packet comes apart from it, as
// the capture hands it over: `web_product` (when given) counts as one more
// entry after the snapshot's own "payloads", of which anything but an array
// then counts as none.
ProductSnapshot extract_product(const Json& snapshot, const Json* web_product,
                                const std::vector<std::string>& selected_kinds, std::string_view requested_url);

// The same over the snapshot's JSON text (parsed strictly), for fuzzing and
// tools.
ProductSnapshot extract_product_from_json(std::string_view snapshot_json,
                                          const std::vector<std::string>& selected_kinds);

}  // namespace kovra::product
