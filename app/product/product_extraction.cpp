/*
 * Builds a ProductSnapshot from a captured page snapshot. The wanted product id comes from the
 * requested link, or failing that from the page's url. The first payloads, plus records derived
 * from detail-page and web-product packets, are walked by ProductWalk, which sorts objects
 * carrying product data into candidates for the wanted id and mismatched ones. check_identity
 * refuses pages that show another or several products. Title and id come from the first candidate,
 * then the page's document data, then the snapshot. Assets of the selected kinds come from the
 * candidates and document data, and reviews from the candidates.
 */
#include "app/product/product_extraction.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_set>

#include "app/domain/text.h"
#include "app/domain/value_errors.h"
#include "app/product/detail_page_packets.h"
#include "app/product/media_url_search.h"
#include "app/product/page_values.h"
#include "app/product/product_errors.h"
#include "app/product/product_hosts.h"
#include "app/product/product_links.h"
#include "app/product/product_urls.h"
#include "app/product/web_product_packets.h"

namespace kovra::product {
namespace {

// Read in this order; the first set one is an object's identity.
constexpr std::array<std::string_view, 4> IDENTITY_KEYS{"product_id", "promotion_id", "item_id", "id"};
// Any of these members being present, even as null, marks an object as carrying product data.
constexpr std::array<std::string_view, 14> PRODUCT_DATA_KEYS{
    "image",    "images",    "main_images", "imgs",       "detail_images",  "detail_imgs", "sku_list",
    "skus",     "sku_images", "video",      "video_info", "product_format", "reviews",     "comment_list"};
// A value under one of these keys counts as a product object even without "@type".
constexpr std::array<std::string_view, 3> CONTAINER_KEYS{"product", "promotion", "product_info"};
// Matched as substrings of the lowered key: "RelatedItems" becomes "relateditems", which holds
// "related", so it is skipped.
constexpr std::array<std::string_view, 4> SKIPPED_WORDS{"recommend", "related", "suggest", "feed"};
constexpr const char* DEFAULT_TITLE = "商品";

// The members of a candidate that hold each kind's media, in reading order.
const std::vector<std::string_view>& kind_fields(std::string_view kind) {
  static const std::map<std::string_view, std::vector<std::string_view>> FIELDS{
      {KIND_MAIN, {"main_images", "images", "imgs", "image"}},
      {KIND_DETAIL, {"detail_images", "detail_imgs"}},
      {KIND_SKU, {"sku_images", "sku_list", "skus", "product_format"}},
      {KIND_VIDEO, {"video", "video_info"}},
      {KIND_REVIEW, {"reviews", "comment_list"}},
  };
  // at() throws for a kind outside the map; the only caller passes entries of KINDS.
  return FIELDS.at(kind);
}

template <std::size_t N>
bool is_one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// An address member: "" when empty, the text when it is one; anything else
// is data of the wrong shape.
std::string address_text(const Json* value) {
  if (is_empty(value)) return {};
  // InvalidValue is an invalid_argument, which callers take to mean the page is not ready yet.
  if (!value->is_string()) throw InvalidValue("page address is not text");
  return value->get<std::string>();
}

// The text form of the first set member of `object` among `keys`, or "".
template <typename Keys>
std::string first_set_text(const Json& object, const Keys& keys) {
  for (std::string_view key : keys) {
    // Empty values are passed over: {"product_id": "", "id": 42} gives "42".
    if (const Json* value = member(object, key); is_set(value)) return text_form(*value);
  }
  return {};
}

bool is_product_type(const Json& object) {
  const Json* type = member(object, "@type");
  // Only the exact text "Product" matches; an array of types does not.
  return type && *type == "Product";
}

// The structural walk: sorts objects that carry product data into data of
// the wanted product and data of other products.
class ProductWalk {
 public:
  explicit ProductWalk(std::string wanted) : wanted_(std::move(wanted)) {}

  void walk(const Json& value, bool explicit_product = false, std::size_t depth = 0) {
    // Values nested deeper than the limit are ignored without error.
    if (depth > MAX_WALK_DEPTH) return;
    if (value.is_object()) {
      explicit_product = explicit_product || is_product_type(value);
      // A classified object is not descended into, so product objects nested inside it are never
      // seen.
      if ((explicit_product || !first_set_text(value, IDENTITY_KEYS).empty()) && has_product_data(value)) {
        classify(value);
        return;
      }
      for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string key = text::ascii_lower(it.key());
        if (std::any_of(SKIPPED_WORDS.begin(), SKIPPED_WORDS.end(),
                        [&](std::string_view word) { return key.find(word) != std::string::npos; })) {
          continue;
        }
        // The container test uses the key as written, while the skip test uses it lowered.
        walk(it.value(), is_one_of(it.key(), CONTAINER_KEYS), depth + 1);
      }
    } else if (value.is_array()) {
      // Arrays are read only up to MAX_WALK_ELEMENTS, and their elements are never explicit
      // products.
      const std::size_t count = std::min(value.size(), MAX_WALK_ELEMENTS);
      for (std::size_t i = 0; i < count; ++i) walk(value[i], false, depth + 1);
    }
  }

  const std::vector<const Json*>& candidates() const { return candidates_; }
  const std::vector<const Json*>& mismatched() const { return mismatched_; }

 private:
  static bool has_product_data(const Json& object) {
    return std::any_of(PRODUCT_DATA_KEYS.begin(), PRODUCT_DATA_KEYS.end(),
                       [&](std::string_view key) { return member(object, key) != nullptr; });
  }

  // A schema.org product without ids of its own that links to the wanted
  // product on a share-link host.
  bool structured_match(const Json& object, const std::set<std::string>& aliases) const {
    // Applies only to an object with no ids at all.
    if (!is_product_type(object) || !aliases.empty()) return false;
    const Json* url = member(object, "url");
    if (!url || !url->is_string()) return false;
    const std::string& address = url->get_ref<const std::string&>();
    if (_target_id(address) != wanted_) return false;
    return is_share_link_host(split_product_url(address).host);
  }

  void classify(const Json& object) {
    std::set<std::string> aliases;
    for (std::string_view key : IDENTITY_KEYS) {
      // Every non-null id counts: {"product_id": 123, "item_id": "abc"} gives {"123", "abc"},
      // which matches a wanted "abc".
      if (const Json* value = member(object, key); value && !value->is_null()) aliases.insert(text_form(*value));
    }
    // Without a wanted id, every product object is a candidate.
    if (wanted_.empty() || aliases.contains(wanted_) || structured_match(object, aliases)) {
      candidates_.push_back(&object);
    } else if (!aliases.empty()) {
      mismatched_.push_back(&object);
    }
  }

  std::string wanted_;
  std::vector<const Json*> candidates_;
  std::vector<const Json*> mismatched_;
};

void check_identity(const ProductWalk& walk, const std::string& wanted, const Json& snapshot) {
  const auto& candidates = walk.candidates();
  // Other products only refuse the page when nothing matched the wanted one.
  if (!walk.mismatched().empty() && candidates.empty()) throw ProductError(IDENTITY_MISMATCH_MESSAGE);

  std::set<std::string> identities;
  for (const Json* candidate : candidates) {
    std::string identity = first_set_text(*candidate, IDENTITY_KEYS);
    // A candidate without ids falls back to the id in its own url.
    if (identity.empty()) identity = _target_id(address_text(member(*candidate, "url")));
    identities.insert(std::move(identity));
  }
  // Without a wanted id, ids "1" and "2" are refused, and so are two candidates that both have no
  // id, because identities is then {""} while there are two candidates.
  if (wanted.empty() && (identities.size() > 1 || (identities.contains("") && candidates.size() > 1))) {
    throw ProductError(SEVERAL_PRODUCTS_MESSAGE);
  }

  const std::string actual = _target_id(address_text(member(snapshot, "url")));
  // With requested id A, a page url of B and nothing matching A, the browser has moved to another
  // product.
  if (!wanted.empty() && !actual.empty() && wanted != actual && candidates.empty()) {
    throw ProductError(BROWSER_MOVED_MESSAGE);
  }
}

bool is_selected(const std::vector<std::string>& selected, std::string_view kind) {
  return std::find(selected.begin(), selected.end(), kind) != selected.end();
}

// The SKU names by picture address; a later entry of one address wins.
std::map<std::string, std::string> sku_names(const std::vector<const Json*>& candidates) {
  std::map<std::string, std::string> names;
  for (const Json* candidate : candidates) {
    const Json* entries = member(*candidate, "sku_images");
    // A member that is not an array is ignored.
    if (is_empty(entries) || !entries->is_array()) continue;
    for (const Json& entry : *entries) {
      const Json* url = member(entry, "url");
      if (!url || !url->is_string()) continue;
      const Json* name = member(entry, "name");
      // An absent name gives ""; a null name also gives "", by text_form.
      names[url->get<std::string>()] = name ? text_form(*name) : std::string();
    }
  }
  return names;
}

// The assets of the selected kinds, kind by kind in KINDS order, each
// address once per kind. Collecting stops one past MAX_ASSETS: the result is
// refused then whatever else the page holds.
std::vector<ProductAsset> collect_assets(const std::vector<const Json*>& candidates, const Json& dom,
                                         const std::vector<std::string>& selected) {
  std::vector<ProductAsset> assets;
  for (std::string_view kind : KINDS) {
    if (!is_selected(selected, kind)) continue;
    // Names are looked up for the SKU kind only.
    const auto names = kind == KIND_SKU ? sku_names(candidates) : std::map<std::string, std::string>();
    std::vector<const Json*> values;
    for (const Json* candidate : candidates) {
      for (std::string_view field : kind_fields(kind)) {
        // Values come candidate by candidate in kind_fields order; the document data's member
        // named after the kind comes last.
        if (const Json* value = member(*candidate, field)) values.push_back(value);
      }
    }
    if (const Json* value = member(dom, kind)) values.push_back(value);

    std::unordered_set<std::string> seen;
    for (const Json* value : values) {
      const bool more = _urls(*value, kind == KIND_VIDEO, [&](const std::string& url) {
        // A repeated address is skipped within its kind only; the same address under two kinds
        // yields two assets.
        if (!seen.insert(url).second) return true;
        const auto name = names.find(url);
        assets.emplace_back(std::string(kind), url, name == names.end() ? std::string() : name->second);
        // Returning false stops collecting once the count reaches MAX_ASSETS + 1; extract_product
        // then refuses the result.
        return assets.size() <= MAX_ASSETS;
      });
      if (!more) return assets;
    }
  }
  return assets;
}

std::vector<ProductReview> collect_reviews(const std::vector<const Json*>& candidates) {
  std::vector<ProductReview> reviews;
  for (const Json* candidate : candidates) {
    const Json* texts = member(*candidate, "review_texts");
    if (is_empty(texts) || !texts->is_array()) continue;
    for (const Json& review : *texts) {
      // Reviews past MAX_REVIEWS are cut off without a refusal.
      if (reviews.size() == MAX_REVIEWS) return reviews;
      if (!review.is_object()) continue;
      // Entries that are not objects are skipped; a missing sku or content gives "".
      reviews.emplace_back(text_form_or_empty(member(review, "sku")), text_form_or_empty(member(review, "content")));
    }
  }
  return reviews;
}

}  // namespace

ProductSnapshot extract_product(const Json& snapshot, const std::vector<std::string>& selected_kinds) {
  if (!snapshot.is_object()) throw InvalidValue("page snapshot is not an object");
  return extract_product(snapshot, selected_kinds, address_text(member(snapshot, "requested_url")));
}

ProductSnapshot extract_product(const Json& snapshot, const std::vector<std::string>& selected_kinds,
                                std::string_view requested_url) {
  return extract_product(snapshot, nullptr, selected_kinds, requested_url);
}

ProductSnapshot extract_product(const Json& snapshot, const Json* web_product,
                                const std::vector<std::string>& selected_kinds, std::string_view requested_url) {
  if (!snapshot.is_object()) throw InvalidValue("page snapshot is not an object");
  // The requested link's id wins over the page's current url.
  std::string wanted = _target_id(requested_url);
  if (wanted.empty()) wanted = _target_id(address_text(member(snapshot, "url")));

  static const Json NO_PAYLOADS = Json::array();
  const Json* payload_list = member(snapshot, "payloads");
  // When a web-product packet is given, a payload list that is not an array is not refused;
  // first_payloads then reads none of it.
  if (!web_product && is_set(payload_list) && !payload_list->is_array()) {
    throw InvalidValue("page payloads are not an array");
  }
  const PayloadEntries payloads = first_payloads(payload_list ? *payload_list : NO_PAYLOADS, web_product);
  const Json detail_records = _h5_product_records(payloads, wanted);
  const Json web_records = _web_product_records(payloads);

  ProductWalk walk(wanted);
  // Payloads first, then detail records, then web records, so the first candidate, and with it the
  // title, comes from the earliest source.
  for (const Json& root : payloads) walk.walk(root);
  for (const Json& root : detail_records) walk.walk(root);
  for (const Json& root : web_records) walk.walk(root);
  check_identity(walk, wanted, snapshot);

  static const Json EMPTY_OBJECT = Json::object();
  const Json* dom = member(snapshot, "dom");
  if (is_empty(dom)) {
    dom = &EMPTY_OBJECT;
  } else if (!dom->is_object()) {
    throw InvalidValue("page document data is not an object");
  }
  const std::string dom_id = text_form_or_empty(member(*dom, "productId"));
  // Document data of another product is dropped entirely.
  if (!wanted.empty() && !dom_id.empty() && dom_id != wanted) dom = &EMPTY_OBJECT;

  const Json& record = walk.candidates().empty() ? EMPTY_OBJECT : *walk.candidates().front();
  std::string title = first_set_text(record, std::array<std::string_view, 2>{"title", "name"});
  if (title.empty()) title = text_form_or_empty(member(*dom, "title"));
  if (title.empty()) title = text_form_or_empty(member(snapshot, "title"));
  if (title.empty()) title = DEFAULT_TITLE;
  std::string ident = first_set_text(record, IDENTITY_KEYS);
  // The document's id is used only when its data was kept; otherwise the wanted id stands.
  if (ident.empty()) ident = dom_id.empty() || dom == &EMPTY_OBJECT ? wanted : dom_id;

  std::vector<ProductAsset> assets = collect_assets(walk.candidates(), *dom, selected_kinds);
  std::vector<ProductReview> reviews;
  if (is_selected(selected_kinds, KIND_REVIEW)) reviews = collect_reviews(walk.candidates());

  if (assets.empty() && reviews.empty()) throw ProductError(NOTHING_FOUND_MESSAGE);
  if (assets.size() > MAX_ASSETS) throw ProductError(TOO_MANY_ASSETS_MESSAGE);
  return ProductSnapshot(std::move(title), std::move(ident), std::move(assets), std::move(reviews));
}

ProductSnapshot extract_product_from_json(std::string_view snapshot_json,
                                          const std::vector<std::string>& selected_kinds) {
  return extract_product(json::parse_strict(snapshot_json), selected_kinds);
}

}  // namespace kovra::product
