#pragma once
// The vocabulary every part of the product collection engine shares: the
// five asset kinds, the size limits, and the two records that describe one
// extracted product. A snapshot is built once, off the UI thread, and then
// only read, by the download worker too, so nothing in it ever changes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kovra::product {

inline constexpr std::string_view KIND_MAIN = "main";      // the main (head) pictures
inline constexpr std::string_view KIND_DETAIL = "detail";  // the detail description's pictures
inline constexpr std::string_view KIND_SKU = "sku";        // the SKU pictures, named after their SKU
inline constexpr std::string_view KIND_VIDEO = "video";    // the product videos
inline constexpr std::string_view KIND_REVIEW = "review";  // buyer-show pictures of the reviews

// The asset kinds in the order in which extraction lists them.
inline constexpr std::array<std::string_view, 5> KINDS{KIND_MAIN, KIND_DETAIL, KIND_SKU, KIND_VIDEO, KIND_REVIEW};

bool is_kind(std::string_view kind);

// Inclusive limits: a count or size equal to the limit passes.
inline constexpr std::size_t MAX_ASSETS = 300;                   // assets per product
inline constexpr std::size_t MAX_REVIEWS = 20;                   // review texts per product
inline constexpr std::int64_t MAX_BYTES = 250LL * 1048576;       // bytes of one asset file
inline constexpr std::int64_t MAX_TOTAL = 2147483648LL;          // bytes of all asset files of a product

// One media file of a product.
class ProductAsset {
 public:
  ProductAsset(std::string kind, std::string url, std::string name = {})
      : kind_(std::move(kind)), url_(std::move(url)), name_(std::move(name)) {}

  const std::string& kind() const { return kind_; }  // one of KINDS
  const std::string& url() const { return url_; }    // an https address on the platform's media hosts
  // A short label where the page gives one (a SKU's name); usually empty.
  const std::string& name() const { return name_; }

  bool operator==(const ProductAsset&) const = default;

 private:
  std::string kind_;
  std::string url_;
  std::string name_;
};

// One buyer review's texts.
class ProductReview {
 public:
  ProductReview(std::string sku, std::string content) : sku_(std::move(sku)), content_(std::move(content)) {}

  const std::string& sku() const { return sku_; }
  const std::string& content() const { return content_; }

  bool operator==(const ProductReview&) const = default;

 private:
  std::string sku_;
  std::string content_;
};

// One extracted product: its title and id, its media grouped by kind in
// KINDS order, and its buyer reviews.
class ProductSnapshot {
 public:
  ProductSnapshot(std::string title, std::string product_id, std::vector<ProductAsset> assets,
                  std::vector<ProductReview> reviews = {})
      : title_(std::move(title)),
        product_id_(std::move(product_id)),
        assets_(std::move(assets)),
        reviews_(std::move(reviews)) {}

  const std::string& title() const { return title_; }
  const std::string& product_id() const { return product_id_; }
  const std::vector<ProductAsset>& assets() const { return assets_; }
  const std::vector<ProductReview>& reviews() const { return reviews_; }

  bool operator==(const ProductSnapshot&) const = default;

 private:
  std::string title_;
  std::string product_id_;
  std::vector<ProductAsset> assets_;
  std::vector<ProductReview> reviews_;
};

}  // namespace kovra::product
