#pragma once
// What the product collection controller sees of its page and of the
// capture browser. The page (app/ui/product/product_collection_page.h) and
// the browser (app/ui/product/product_browser.h) implement them; the controller
// tests use fakes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/json.h"
#include "app/product/media_cookie_jar.h"
#include "app/product/product_download.h"
#include "app/services/product/page_documents.h"

namespace kovra {

inline constexpr const char* PRODUCT_OUTPUT_MISSING_MESSAGE = "请选择商品保存位置。";

// The product collection tab's page, a passive view.
class ProductCollectionView {
 public:
  virtual ~ProductCollectionView() = default;

  // Copies of every collection task, in list order.
  virtual void set_tasks(const std::vector<Json>& tasks) = 0;
  virtual void set_busy(bool busy) = 0;
  virtual void set_notice(const std::string& text) = 0;
  // The id of the task in the current row, if any.
  virtual std::optional<std::string> selected_task_id() const = 0;
  // The link box's whole text.
  virtual std::string input_text() const = 0;
  // The checked kind codes in the order main, detail, sku, video, review.
  virtual std::vector<std::string> selected_kinds() const = 0;
  // The save location, trimmed, a leading tilde expanded; neither made
  // absolute nor checked. Throws ProductError(PRODUCT_OUTPUT_MISSING_MESSAGE)
  // when the field is blank.
  virtual std::filesystem::path output_path() const = 0;
  virtual bool zip_enabled() const = 0;
};

// The capture browser, as its owner drives it.
class ProductCaptureBrowser {
 public:
  virtual ~ProductCaptureBrowser() = default;

  // Shows the window for signing in; loads the main web page if nothing is loaded.
  virtual void login() = 0;
  // Shows the window as it is.
  virtual void show() = 0;
  virtual void collect(const std::string& url, const std::vector<std::string>& kinds) = 0;
  virtual void waiting_for_categories(const std::string& labels) = 0;
  virtual void finish_collection() = 0;
  virtual void cancel() = 0;
  // Ends the browser for good; nothing else is called afterwards.
  virtual void shutdown() = 0;
  // A copy of the profile's cookies at this moment.
  virtual std::vector<product::BrowserCookie> cookies() const = 0;
};

// What the browser reports to its owner, on the UI thread. A report may
// come while collect() still runs (a link the browser refuses).
struct ProductCaptureEvents {
  std::function<void(const PageSnapshot& snapshot)> snapshot_ready;
  std::function<void(const std::string& message)> failed;
  std::function<void(const std::string& message)> status;
};

// Builds the capture browser on its profile folder; throws when it cannot.
using ProductBrowserFactory = std::function<std::unique_ptr<ProductCaptureBrowser>(
    const std::filesystem::path& profile_folder, ProductCaptureEvents events)>;

// Saves one product (blocking, on the download worker thread).
using ProductDownloadFunction = std::function<std::filesystem::path(
    const product::ProductSnapshot& product, const std::filesystem::path& output_dir,
    const product::ProductDownloadArguments& arguments)>;

// Opens a folder in the desktop's file manager; false when refused.
using FolderOpener = std::function<bool(const std::filesystem::path& folder)>;

}  // namespace kovra
