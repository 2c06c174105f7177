#pragma once
// Finding media addresses inside one captured JSON value (a picture array,
// a video description, a SKU list, a review list). Every address produced
// has passed is_media_url.
//
// Texts are tested as they are; arrays are searched element by element; an
// object with an array "url_list" gives the first address among its
// elements (they are mirrors of one medium) and nothing else; any other
// object is searched member by member along a fixed key list, the video list
// when `video` is set, else the picture list. Under the video list a
// "main_url" text that is not itself a media address is read as strict
// base64 of UTF-8 text. Repeats are not removed.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/domain/json.h"

namespace kovra::product {

// Values nested deeper than this below the searched value yield nothing, so
// that no page data can exhaust the call stack.
inline constexpr std::size_t MAX_SEARCH_DEPTH = 200;

// Receives each address in order; returns false to stop the search.
using MediaUrlSink = std::function<bool(const std::string& url)>;

// Runs the search lazily: it goes only as far as the sink keeps asking.
// Returns false when the sink stopped it.
bool _urls(const Json& value, bool video, const MediaUrlSink& sink);

// Every address the search yields, in order (for callers that want them all).
std::vector<std::string> media_urls(const Json& value, bool video = false);

}  // namespace kovra::product
