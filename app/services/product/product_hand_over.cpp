/*
 * Turns a page snapshot into a product and the list of selected kinds it lacks, and writes a
 * download's end into its task. check_hand_over returns an empty check when there is no kinds
 * list, no page, a non-text kind, or an extraction that throws. settle_download sets the status,
 * the message, the progress and the output folder from the end and from whether a stop was asked
 * for.
 */
#include "app/services/product/product_hand_over.h"

#include <set>
#include <stdexcept>

#include "app/product/page_values.h"
#include "app/product/product_errors.h"
#include "app/services/product/product_collection_history.h"

namespace kovra {
namespace {

using product::is_set;
using product::member;

}  // namespace

HandOverCheck check_hand_over(const PageSnapshot& snapshot, const Json& kinds, const std::string& source,
                              const HandOverExtraction& extract) {
  HandOverCheck check;
  try {
    // The task's kinds exactly as stored; a list with anything but texts is
    // page data the hand-over cannot read.
    if (kinds.is_null() || !snapshot.page) return check;
    std::vector<std::string> wanted;
    // get<std::string> throws Json::exception for a non-text kind, which the catch below turns
    // into an empty check.
    for (const Json& kind : kinds) wanted.push_back(kind.get<std::string>());
    // The task's link is the snapshot's "requested_url", given apart.
    product::ProductSnapshot found = extract(*snapshot.page, snapshot.web_product.get(), wanted, source);
    std::set<std::string> available;
    for (const product::ProductAsset& asset : found.assets()) available.insert(asset.kind());
    // Reviews are not assets, so "review" counts as available whenever any review was found.
    if (!found.reviews().empty()) available.insert("review");
    // Wanted main, video and review, with only main assets and one review found: missing is
    // ["video"].
    for (const std::string& kind : wanted) {
      if (!available.contains(kind)) check.missing.push_back(kind);
    }
    const Json* url = member(*snapshot.page, "url");
    if (url && url->is_string()) check.page_url = url->get<std::string>();
    check.title = found.title();
    check.product = std::move(found);
  } catch (const std::invalid_argument&) {
    check = HandOverCheck();
  } catch (const Json::exception&) {
    check = HandOverCheck();
  }
  return check;
}

void settle_download(Json& task, const ProductDownloadEnd& end, bool stop_requested) {
  if (!end.error) {
    const std::vector<std::string> missing = product_task_kinds(task, "missing_kinds");
    const Json* assets = member(task, "asset_count");
    // A task without "asset_count" reports 0 saved items.
    std::string message = "已保存 " + (assets ? product::text_form(*assets) : std::string("0")) + " 个商品素材";
    if (const Json* reviews = member(task, "review_count"); is_set(reviews)) {
      message += "、" + product::text_form(*reviews) + " 条评价";
    }
    if (!missing.empty()) message += "；未读取到：" + product_kind_labels(missing);
    // Any missing kind makes a finished download partial instead of completed.
    set_product_task_status(task, missing.empty() ? product_status::COMPLETED : product_status::PARTIAL, message);
    task["progress"] = 100;
    task["output_dir"] = end.output ? end.output->string() : std::string();
    return;
  }
  // A requested stop turns any error into a cancel, a ProductError included.
  bool cancelled = stop_requested;
  std::string message = PRODUCT_SAVE_FAILED_MESSAGE;
  try {
    std::rethrow_exception(end.error);
  } catch (const product::CollectionCancelled&) {
    cancelled = true;
  } catch (const product::ProductError& refused) {
    message = refused.what();
  } catch (...) {
    // Network, server and file-system failures keep the generic text.
  }
  if (cancelled) {
    set_product_task_status(task, product_status::CANCELLED, "已停止，可选择任务重试");
  } else {
    set_product_task_status(task, product_status::FAILED, message);
  }
  // A folder carried by the error, if any, replaces output_dir even for a failure or a cancel.
  if (const auto kept = product::output_dir_of(end.error)) task["output_dir"] = kept->string();
}

}  // namespace kovra
