#pragma once
// The two halves of a collection task's hand-over from the capture browser
// to the download worker that need no controller state: what a page
// snapshot holds for the task, worked out off the UI thread (the snapshot
// may be as large as a page's answers), and what the task says once its
// download has ended.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/domain/json.h"
#include "app/product/product_records.h"
#include "app/services/product/page_documents.h"
#include "app/services/product/product_download_worker.h"

namespace kovra {

inline constexpr const char* PRODUCT_SAVE_FAILED_MESSAGE = "保存失败，请检查网络或磁盘后重试";

// What a page snapshot holds for a task.
struct HandOverCheck {
  // Nothing when the engine refuses the page data (another product, several,
  // nothing of the task's kinds yet, too many assets, data of another shape).
  std::optional<product::ProductSnapshot> product;
  // The task's kinds that the product lacks, in the task's order.
  std::vector<std::string> missing;
  // The product's title, a copy for the task.
  std::string title;
  // The page's address, "" when the snapshot names none.
  std::string page_url;
};

// The engine's product of a page snapshot, its web-product packet given
// apart, for the kinds and the task's link (product::extract_product).
using HandOverExtraction =
    std::function<product::ProductSnapshot(const Json& snapshot, const Json* web_product,
                                           const std::vector<std::string>& kinds, std::string_view requested_url)>;

// The product of `snapshot` by `extract` for the task with the link `source`
// and the stored kinds `kinds` (which may be of any shape). Runs on the page
// documents' thread; never throws.
HandOverCheck check_hand_over(const PageSnapshot& snapshot, const Json& kinds, const std::string& source,
                              const HandOverExtraction& extract);

// The task's status, message, progress and folder once its download ended;
// `stop_requested` when the user asked it to stop.
void settle_download(Json& task, const ProductDownloadEnd& end, bool stop_requested);

}  // namespace kovra
