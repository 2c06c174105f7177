#pragma once
// Saving one extracted product: a new folder per product under the save
// location, the review files, every media asset from the platform's media
// hosts into the sub-folder of its kind, "manifest.json" kept up to date
// after every asset, and on request a ZIP archive beside the folder.
//
// The collection workspace calls it on its single download worker thread:
//
//   ProductDownloader downloader;  // one for the program
//   try {
//     folder = downloader.download(snapshot, save_location,
//         {.source_url = task_link, .cookies = browser_cookies, .make_zip = zip,
//          .cancel = cancel_event, .progress = relay_to_ui});
//   } catch (const CollectionCancelled& stopped) { ... stopped.output_dir() ... }
//     catch (const ProductError& refused) { show refused.what() }
//     catch (const std::exception&) { generic text; output_dir_of(std::current_exception()) }

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/build_flavour.h"
#include "app/product/media_cookie_jar.h"
#include "app/product/media_session.h"
#include "app/product/product_records.h"
#include "app/transfers/control_event.h"

namespace kovra::product {

inline constexpr const char* ASSET_COUNT_MESSAGE = "素材数量超出采集范围。";
inline constexpr const char* ASSET_ADDRESS_MESSAGE = "素材链接不在受支持的安全域名范围内。";
inline constexpr const char* SAVED_MESSAGE = "商品素材已保存";

// (percent, text), called on the downloading thread.
using ProductProgress = std::function<void(int percent, const std::string& text)>;

struct ProductDownloadArguments {
  // The task's link; sent as Referer when its host is a share-link host.
  std::string source_url;
  // The capture browser's cookies; only those of the media hosts are used.
  std::vector<BrowserCookie> cookies;
  bool make_zip = false;
  // Set from another thread to stop; only read here.
  const transfers::ControlEvent& cancel;
  ProductProgress progress;
};

struct ProductDownloadOptions {
  MediaNetworkOptions network;
#if !KOVRA_PACKAGED_BUILD
  // Development seam: smaller size limits, so tests can cross them cheaply.
  std::int64_t max_bytes = MAX_BYTES;
  std::int64_t max_total = MAX_TOTAL;
#endif
};

class ProductDownloader {
 public:
  explicit ProductDownloader(ProductDownloadOptions options = {});

  // Saves `product` under `output_dir` (made with its parents when absent)
  // and returns the product folder. Blocking; keeps nothing between calls.
  //
  // Before the folder exists it fails with ProductError (no assets and no
  // reviews, more than MAX_ASSETS assets or MAX_REVIEWS reviews; an asset of
  // an unknown kind or off the media hosts; no free folder name),
  // CollectionCancelled or filesystem_error, none carrying a folder. Once it
  // exists, a single asset's failure is counted and the run goes on; the run
  // ends with ProductError (the run's bytes over MAX_TOTAL; some assets
  // failed), CollectionCancelled, ProductFileError or ProductTransportError,
  // each carrying the folder as output_dir. Nothing saved is ever removed,
  // and "manifest.json" lists what was saved however the run ends.
  std::filesystem::path download(const ProductSnapshot& product, const std::filesystem::path& output_dir,
                                 const ProductDownloadArguments& arguments) const;

 private:
  ProductDownloadOptions options_;
};

// The same with the program's network settings.
std::filesystem::path download_product(const ProductSnapshot& product, const std::filesystem::path& output_dir,
                                       const ProductDownloadArguments& arguments);

}  // namespace kovra::product
