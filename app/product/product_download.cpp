/*
 * Runs one product download. download refuses a bad product and checks for a stop before anything
 * is made, then picks a fresh folder and hands it to a ProductRun. The run creates the kind
 * folders, writes the review files and fetches the assets one by one through a single
 * MediaSession. After each asset it reports progress, rewrites the manifest and checks the byte
 * budget. A single asset's failure is only counted; any counted failure refuses the run once all
 * assets are tried. download maps whatever leaves the run to an error carrying the folder, and
 * writes the manifest a last time on every path.
 */
#include "app/product/product_download.h"

#include <QLoggingCategory>
#include <algorithm>
#include <cstdio>
#include <map>
#include <system_error>

#include "app/platform/posix_file.h"
#include "app/product/media_fetch.h"
#include "app/product/product_archive.h"
#include "app/product/product_errors.h"
#include "app/product/product_file_names.h"
#include "app/product/product_folder.h"
#include "app/product/product_hosts.h"
#include "app/product/product_urls.h"

namespace kovra::product {
namespace {

// Used only to log a manifest rewrite that fails on the way out.
Q_LOGGING_CATEGORY(product_download_log, "app.product.product_download")

void check_product(const ProductSnapshot& product) {
  // Refused when there are neither assets nor reviews, or either count is over its limit.
  const auto& assets = product.assets();
  if ((assets.empty() && product.reviews().empty()) || assets.size() > MAX_ASSETS ||
      product.reviews().size() > MAX_REVIEWS) {
    throw ProductError(ASSET_COUNT_MESSAGE);
  }
  for (const ProductAsset& asset : assets) {
    if (!is_kind(asset.kind()) || !is_media_url(asset.url())) throw ProductError(ASSET_ADDRESS_MESSAGE);
  }
}

// The fixed headers of every media request: the task's link as Referer
// when it lies on a share-link host (User-Agent is the client's).
HttpHeaders run_headers(const std::string& source_url) {
  HttpHeaders headers;
  // An address that split_product_url cannot parse throws invalid_argument; it is swallowed, so
  // the run goes on without a Referer.
  try {
    // A link that is not a valid header value is left out rather than making headers.add fail.
    if (is_share_link_host(split_product_url(source_url).host) && HttpHeaders::is_valid_field("Referer", source_url)) {
      headers.add("Referer", source_url);
    }
  } catch (const std::invalid_argument&) {
  }
  return headers;
}

std::string numbered(int number) {
  char text[16];
  // Zero-padded to three digits: 7 gives "007", while 1234 stays "1234".
  std::snprintf(text, sizeof text, "%03d", number);
  return text;
}

std::string progress_text(std::size_t done, std::size_t count) {
  // For done 3 of 10 the text carries "3/10".
  return "已处理 " + std::to_string(done) + "/" + std::to_string(count) + " 个素材";
}

// One download of one product, from the moment its folder exists.
class ProductRun {
 public:
  // Keeps references to options, product and arguments, so all must outlive the run; download's
  // parameters and members do.
  ProductRun(const ProductDownloadOptions& options, const ProductSnapshot& product, std::filesystem::path folder,
             const ProductDownloadArguments& arguments)
      : options_(options), product_(product), folder_(std::move(folder)), arguments_(arguments) {
#if !KOVRA_PACKAGED_BUILD
    // In packaged builds the budget keeps ByteBudget's own limits.
    budget_.max_bytes = options.max_bytes;
    budget_.max_total = options.max_total;
#endif
  }

  void run() {
    create_kind_folders(folder_);
    if (!product_.reviews().empty()) {
      _check(arguments_.cancel);
      write_review_files(folder_, product_.reviews());
    }
    fetch_assets();
    _check(arguments_.cancel);
    // Raised only after every asset has been tried; download's last manifest write still records
    // what was saved.
    if (!failed_.empty()) throw ProductError(failure_count_message(failed_.size(), files_.size(), folder_));
    write_manifest(folder_, product_, files_, failed_.size());
    // Written after the manifest so the archive holds it.
    if (arguments_.make_zip) write_product_archive(folder_, arguments_.cancel);
    report(100, SAVED_MESSAGE);
  }

  // The last manifest write as the call ends. Its own failure never takes
  // the place of the run's outcome.
  void write_final_manifest() noexcept {
    try {
      write_manifest(folder_, product_, files_, failed_.size());
    } catch (const std::exception&) {
      qCWarning(product_download_log, "the product manifest could not be rewritten");
    }
  }

 private:
  void fetch_assets() {
    const auto& assets = product_.assets();
    if (assets.empty()) return;
    // Created only when there are assets, so a run of reviews alone makes no network session.
    MediaSession session(options_.network, run_headers(arguments_.source_url), _cookies(arguments_.cookies));
    std::map<std::string, int> counts;
    for (std::size_t i = 0; i < assets.size(); ++i) {
      const ProductAsset& asset = assets[i];
      _check(arguments_.cancel);
      // Numbers count per kind: the second main image is "002" even when detail images came
      // between.
      const std::string number = numbered(++counts[asset.kind()]);
      // The name's room after the number, the joining "_" (the 1) and the part suffix.
      const std::size_t label_bytes = MAX_FILE_NAME_BYTES - number.size() - 1 - PART_SUFFIX.size();
      // An empty asset name gives no "_", so the file is just the number and the part suffix.
      const std::string label = asset.name().empty() ? std::string() : "_" + _safe(asset.name(), label_bytes);
      const std::string category(category_folder(asset.kind()));
      const std::filesystem::path part = folder_ / category / (number + label + std::string(PART_SUFFIX));

      // fetch_asset writes to the part path and returns the final file, whose name goes into the
      // manifest.
      fetch_one(session, asset, part, category);
      const std::size_t done = i + 1;
      // Scaled to 95 so that 100 is reported only after the manifest and archive: 3 of 10 gives
      // 28.5, cut to 28.
      const int percent = static_cast<int>(static_cast<double>(done) / static_cast<double>(assets.size()) * 95.0);
      report(std::min(95, percent), progress_text(done, assets.size()));
      // Rewritten after every asset, whether it was saved or failed.
      write_manifest(folder_, product_, files_, failed_.size());
      // Checked after each asset, so the asset that crosses the total is kept and the run then
      // ends.
      if (budget_.total > budget_.max_total) throw ProductError(total_size_message(folder_));
    }
  }

  // One asset; its own failure is counted and the run goes on.
  void fetch_one(MediaSession& session, const ProductAsset& asset, const std::filesystem::path& part,
                 const std::string& category) {
    // Only these types are counted: filesystem_error is a system_error, and ProductError is an
    // invalid_argument; CollectionCancelled is neither and ends the run.
    try {
      const SavedAsset saved = fetch_asset(session, asset, part, budget_, arguments_.cancel);
      files_.push_back(SavedFile{asset.kind(), category + "/" + saved.file.filename().string(), saved.bytes});
    } catch (const std::invalid_argument& error) {
      failed_.emplace_back(error.what());
    } catch (const std::system_error& error) {
      failed_.emplace_back(error.what());
    } catch (const posix::FileError& error) {
      failed_.emplace_back(error.what());
    } catch (const HttpTransportError& error) {
      failed_.emplace_back(error.what());
    } catch (const MediaAddressError& error) {
      failed_.emplace_back(error.what());
    } catch (const MediaStatusError& error) {
      failed_.emplace_back(error.what());
    }
  }

  void report(int percent, const std::string& text) {
    // The progress callback is optional.
    if (arguments_.progress) arguments_.progress(percent, text);
  }

  const ProductDownloadOptions& options_;
  const ProductSnapshot& product_;
  const std::filesystem::path folder_;
  const ProductDownloadArguments& arguments_;
  std::vector<SavedFile> files_;
  std::vector<std::string> failed_;
  // Shared by every asset's fetch; its total is compared with the limit after each one.
  ByteBudget budget_;
};

}  // namespace

ProductDownloader::ProductDownloader(ProductDownloadOptions options) : options_(std::move(options)) {}

std::filesystem::path ProductDownloader::download(const ProductSnapshot& product,
                                                  const std::filesystem::path& output_dir,
                                                  const ProductDownloadArguments& arguments) const {
  // Checked before the product is even validated, so a stop creates nothing.
  _check(arguments.cancel);
  check_product(product);
  std::filesystem::create_directories(output_dir);
  const std::filesystem::path folder = choose_product_folder(output_dir, product.title());

  ProductRun run(options_, product, folder, arguments);
  try {
    run.run();
  } catch (ProductFolderMark& mark) {
    run.write_final_manifest();
    mark.set_output_dir(folder);
    throw;
  } catch (const std::system_error& error) {
    run.write_final_manifest();
    throw ProductFileError("product files cannot be written", error.code(), folder);
  } catch (const posix::FileError& error) {
    run.write_final_manifest();
    throw ProductFileError("product files cannot be written",
                           std::error_code(error.error_number(), std::generic_category()), folder);
  } catch (const HttpTransportError& error) {
    run.write_final_manifest();
    throw ProductTransportError(error.kind(), folder);
  } catch (...) {
    run.write_final_manifest();
    throw;
  }
  run.write_final_manifest();
  return folder;
}

std::filesystem::path download_product(const ProductSnapshot& product, const std::filesystem::path& output_dir,
                                       const ProductDownloadArguments& arguments) {
  // Default options each call, so nothing is shared between calls.
  return ProductDownloader().download(product, output_dir, arguments);
}

}  // namespace kovra::product
