/*
 * Walks a JSON value depth first and hands each media address to a sink that may stop the walk. A
 * false result then travels back up through every level. The key arrays fix the order in which an
 * object's members are visited, so output follows the key list, not the object's own member order.
 */
#include "app/product/media_url_search.h"

#include <array>
#include <optional>
#include <string_view>

#include "app/domain/text.h"
#include "app/platform/crypto.h"
#include "app/product/page_values.h"
#include "app/product/product_urls.h"

namespace kovra::product {
namespace {

constexpr std::array<std::string_view, 7> VIDEO_KEYS{"url",      "src",           "main_url", "play_addr",
                                                     "download_addr", "play_url", "video_url"};
constexpr std::array<std::string_view, 11> IMAGE_KEYS{"url",       "src",        "uri",        "image",
                                                      "img",       "image_url",  "images",     "sku_image",
                                                      "image_urls", "pic_urls",  "image_list"};

// A "main_url" given as base64: the decoded text when the text is strict
// base64 of well-formed UTF-8.
std::optional<std::string> decode_main_url(const std::string& encoded) {
  const auto bytes = crypto::base64_decode_canonical(encoded);
  if (!bytes) return std::nullopt;
  std::string decoded(bytes->begin(), bytes->end());
  if (!text::is_valid_utf8(decoded)) return std::nullopt;
  return decoded;
}

bool search(const Json& value, bool video, const MediaUrlSink& sink, std::size_t depth) {
  // A too-deep value returns true: it yields nothing, but the rest of the search goes on.
  if (depth > MAX_SEARCH_DEPTH) return true;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    return is_media_url(text) ? sink(text) : true;
  }
  if (value.is_array()) {
    for (const Json& element : value) {
      if (!search(element, video, sink, depth + 1)) return false;
    }
    return true;
  }
  if (!value.is_object()) return true;

  // An array "url_list" ends this object's search. The first element that yields an address stops
  // its inner search, and only that address reaches the sink. The object's other keys are never
  // looked at, even when no mirror yields anything.
  if (const Json* mirrors = member(value, "url_list"); mirrors && mirrors->is_array()) {
    std::optional<std::string> first;
    for (const Json& element : *mirrors) {
      search(element, video, [&](const std::string& url) {
        first = url;
        return false;
      }, depth + 1);
      if (first) return sink(*first);
    }
    return true;
  }

  const auto search_keys = [&](const auto& keys) {
    for (std::string_view key : keys) {
      const Json* item = member(value, key);
      if (!item) continue;
      // The decoded text is searched as a string, so it passes only when it is itself a media
      // address. Text that does not decode is skipped.
      if (video && key == "main_url" && item->is_string() && !is_media_url(item->get_ref<const std::string&>())) {
        const auto decoded = decode_main_url(item->get_ref<const std::string&>());
        if (!decoded) continue;
        if (!search(Json(*decoded), video, sink, depth + 1)) return false;
        continue;
      }
      if (!search(*item, video, sink, depth + 1)) return false;
    }
    return true;
  };
  return video ? search_keys(VIDEO_KEYS) : search_keys(IMAGE_KEYS);
}

}  // namespace

bool _urls(const Json& value, bool video, const MediaUrlSink& sink) { return search(value, video, sink, 0); }

std::vector<std::string> media_urls(const Json& value, bool video) {
  std::vector<std::string> urls;
  _urls(value, video, [&](const std::string& url) {
    urls.push_back(url);
    return true;
  });
  return urls;
}

}  // namespace kovra::product
