// Product extraction on arbitrary page snapshots. The first byte picks the
// kinds to collect (one bit each, in KINDS order), the rest is the JSON text
// of the snapshot. Extraction either gives a product or refuses with
// std::invalid_argument (a ProductError with one of its five messages, or
// InvalidValue for data of the wrong shape). A product holds 1 to MAX_ASSETS
// assets of the selected kinds on the media hosts, grouped in KINDS order
// and each address once per kind, or review texts alone; and the result
// does not depend on the order or repeats of the kinds asked for.

#include <algorithm>
#include <set>
#include <typeinfo>
#include <utility>
#include <variant>

#include "app/domain/errors.h"
#include "app/product/product_errors.h"
#include "app/product/product_extraction.h"
#include "app/product/product_urls.h"
#include "fuzz/fuzz_input.h"

namespace {

using namespace kovra;
using namespace kovra::product;
using fuzzing::require;

constexpr std::array<const char*, 5> PRODUCT_MESSAGES{IDENTITY_MISMATCH_MESSAGE, SEVERAL_PRODUCTS_MESSAGE,
                                                      BROWSER_MOVED_MESSAGE, NOTHING_FOUND_MESSAGE,
                                                      TOO_MANY_ASSETS_MESSAGE};

// A product, or the refusal's kind and text.
using Outcome = std::variant<ProductSnapshot, std::pair<std::string, std::string>>;

Outcome extract(std::string_view snapshot, const std::vector<std::string>& kinds) {
  try {
    return extract_product_from_json(snapshot, kinds);
  } catch (const ProductError& error) {
    const bool known = std::any_of(PRODUCT_MESSAGES.begin(), PRODUCT_MESSAGES.end(),
                                   [&](const char* message) { return std::string_view(error.what()) == message; });
    require(known, "a product refusal has one of the five messages");
    return std::pair<std::string, std::string>("product", error.what());
  } catch (const InvalidValue& error) {
    return std::pair<std::string, std::string>("value", error.what());
  }
}

std::size_t kind_rank(std::string_view kind) {
  return static_cast<std::size_t>(std::find(KINDS.begin(), KINDS.end(), kind) - KINDS.begin());
}

void check_product(const ProductSnapshot& product, const std::vector<std::string>& kinds) {
  const auto selected = [&](std::string_view kind) { return std::find(kinds.begin(), kinds.end(), kind) != kinds.end(); };
  require(!product.title().empty(), "a product has a title");
  require(!product.assets().empty() || !product.reviews().empty(), "a product holds something");
  require(product.assets().size() <= MAX_ASSETS, "asset count");
  require(product.reviews().size() <= MAX_REVIEWS, "review count");
  require(product.reviews().empty() || selected(KIND_REVIEW), "review texts only when reviews are asked for");
  std::set<std::pair<std::string, std::string>> seen;
  std::size_t previous_rank = 0;
  for (const ProductAsset& asset : product.assets()) {
    require(kind_rank(asset.kind()) < KINDS.size() && selected(asset.kind()), "assets only of the kinds asked for");
    require(kind_rank(asset.kind()) >= previous_rank, "assets grouped in kind order");
    previous_rank = kind_rank(asset.kind());
    require(is_media_url(asset.url()), "assets lie on the media hosts");
    require(seen.emplace(asset.kind(), asset.url()).second, "each address once per kind");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t mask = input.take_byte();
  const std::string_view snapshot = input.rest();

  std::vector<std::string> kinds;
  for (std::size_t i = 0; i < KINDS.size(); ++i) {
    if (mask & (1u << i)) kinds.emplace_back(KINDS[i]);
  }
  const Outcome outcome = extract(snapshot, kinds);
  if (const auto* product = std::get_if<ProductSnapshot>(&outcome)) check_product(*product, kinds);

  // The same kinds backwards, each twice, and a name outside KINDS.
  std::vector<std::string> shuffled(kinds.rbegin(), kinds.rend());
  shuffled.insert(shuffled.end(), kinds.begin(), kinds.end());
  shuffled.emplace_back("other");
  require(extract(snapshot, shuffled) == outcome, "order and repeats of the kinds do not matter");
  return 0;
}
