#include "app/services/product/product_capture.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

#include "app/product/page_values.h"
#include "app/product/product_extraction.h"
#include "app/product/product_hosts.h"
#include "app/product/product_navigation.h"
#include "app/product/product_records.h"

namespace kovra {
namespace {

bool is_web_product_kind(std::string_view kind) { return kind == product::KIND_SKU || kind == product::KIND_REVIEW; }

std::string member_text(const Json& object, std::string_view key) {
  const Json* value = product::member(object, key);
  return value ? product::text_form(*value) : std::string();
}

}  // namespace

ProductCapture::ProductCapture(ProductCaptureSurface& surface, ProductCaptureScripts scripts, MonotonicClock clock,
                               PageDocumentReader& reader)
    : surface_(surface),
      scripts_(std::move(scripts)),
      clock_(std::move(clock)),
      reader_(reader),
      load_started_(clock_()) {}

void ProductCapture::collect(const std::string& url, std::vector<std::string> kinds) {
  if (!product::allowed_navigation(url)) {
    surface_.report_failure(CAPTURE_UNSUPPORTED_LINK_MESSAGE);
    return;
  }
  cancel();
  kinds_ = std::move(kinds);
  primary_snapshot_.reset();
  web_product_id_.clear();
  web_auth_ = false;
  web_attempt_at_.reset();
  web_results_ = Json::object();
  collecting_ = true;
  ticks_ = 0;
  started_ = now();
  load_started_ = started_;
  surface_.start_poll();
  surface_.set_continue_caption(CAPTURE_CONTINUE_CAPTION);
  interaction_required_ = false;
  surface_.hide_window();
  surface_.set_page_visible();
  surface_.show_message(CAPTURE_STARTED_MESSAGE);
  surface_.load(url);
}

void ProductCapture::drop_outstanding_answer() {
  ++generation_;
  snapshot_pending_ = false;
}

void ProductCapture::navigation_started() {
  drop_outstanding_answer();
  load_started_ = now();
}

void ProductCapture::loaded(PageLoadEnd end) {
  // The page age goes on from the load's start; only the answer is dropped.
  drop_outstanding_answer();
  if (!collecting_) return;
  if (end == PageLoadEnd::error_answer) {
    surface_.show_message(CAPTURE_ERROR_PAGE_MESSAGE);
  } else if (end == PageLoadEnd::unreachable) {
    if (primary_snapshot_) {
      complete_web();
    } else {
      fail(CAPTURE_UNREACHABLE_MESSAGE);
    }
  }
}

void ProductCapture::poll() {
  if (!collecting_) return;
  ++ticks_;
  const double current = now();
  if (current - started_ > CAPTURE_TIME_LIMIT) {
    if (primary_snapshot_) {
      complete_web();
    } else {
      fail(CAPTURE_TIMED_OUT_MESSAGE);
    }
    return;
  }
  if (primary_snapshot_) {
    if (ticks_ % 3 == 0) poll_web();
    return;
  }
  const double age = current - load_started_;
  if (age >= CAPTURE_SCROLL_FROM && age <= CAPTURE_SCROLL_UNTIL && ticks_ % 2 == 0) {
    surface_.run_script(CAPTURE_SCROLL_SCRIPT);
  }
  if (age >= CAPTURE_SNAPSHOT_AGE && ticks_ % 3 == 0) snapshot(false);
}

void ProductCapture::manual_snapshot() {
  if (!collecting_) {
    surface_.show_message(CAPTURE_IDLE_CONTINUE_MESSAGE);
    return;
  }
  started_ = now();
  if (primary_snapshot_) {
    surface_.run_script(scripts_.web_product_reset);
    web_attempt_at_.reset();
    poll_web();
    return;
  }
  snapshot(true);
}

void ProductCapture::snapshot(bool manual) {
  if (snapshot_pending_ || disposed_ || !product::allowed_navigation(surface_.current_url())) return;
  snapshot_pending_ = true;
  const long long generation = generation_;
  surface_.run_script(scripts_.snapshot, SNAPSHOT_TEXT_LIMIT,
                      [this, manual, generation](std::optional<std::string> value) {
                        read_answer(std::move(value), SNAPSHOT_TEXT_LIMIT, generation,
                                    [this, manual](PageDocument snapshot) {
                                      receive_snapshot(std::move(snapshot), manual);
                                    });
                      });
}

void ProductCapture::read_answer(std::optional<std::string> value, std::size_t max_characters, long long generation,
                                 std::function<void(PageDocument document)> use) {
  const auto stale = [this, generation] { return disposed_ || generation != generation_; };
  if (stale()) return;
  if (!collecting_ || !value) {
    snapshot_pending_ = false;
    return;
  }
  // The call stays outstanding while its answer is read, so no second one
  // starts; a cancel or a new load meanwhile makes the document stale.
  reader_.read(std::move(*value), max_characters,
               [this, stale, use = std::move(use)](PageDocument document) {
                 if (stale()) return;
                 snapshot_pending_ = false;
                 if (!collecting_ || !document) return;
                 use(std::move(document));
               });
}

void ProductCapture::receive_snapshot(PageDocument snapshot, bool manual) {
  try {
    if (!product::allowed_navigation(member_text(*snapshot, "url"))) return;
    use_snapshot(std::move(snapshot), manual);
  } catch (const std::invalid_argument&) {
    // Page data of an unexpected shape: as if no snapshot had come.
  } catch (const Json::exception&) {
  }
}

void ProductCapture::use_snapshot(PageDocument snapshot, bool manual) {
  if (product::is_set(product::member(*snapshot, "interaction_required"))) {
    if (interaction_required_) return;
    interaction_required_ = true;
    started_ = now();
    surface_.show_window();
    surface_.show_message(CAPTURE_INTERACTION_MESSAGE);
    return;
  }
  if (interaction_required_) {
    interaction_required_ = false;
    started_ = now();
    load_started_ = started_;
    surface_.hide_window();
    surface_.set_page_visible();
    surface_.show_message(CAPTURE_INTERACTION_OVER_MESSAGE);
    return;
  }
  if (!manual && holds_back_for_web_product(snapshot)) return;
  (*snapshot)["accept_partial"] = manual || now() - load_started_ >= CAPTURE_PARTIAL_AGE;
  surface_.hand_over(*snapshot);
}

bool ProductCapture::holds_back_for_web_product(const PageDocument& snapshot) {
  std::vector<std::string> needed;
  for (const std::string& kind : kinds_) {
    if (is_web_product_kind(kind)) needed.push_back(kind);
  }
  if (needed.empty()) return false;
  try {
    const std::vector<std::string> every_kind(product::KINDS.begin(), product::KINDS.end());
    const product::ProductSnapshot found = product::extract_product(*snapshot, every_kind);
    std::set<std::string> available;
    for (const product::ProductAsset& asset : found.assets()) available.insert(asset.kind());
    const bool page_kind_missing = std::any_of(kinds_.begin(), kinds_.end(), [&](const std::string& kind) {
      return (kind == product::KIND_MAIN || kind == product::KIND_DETAIL || kind == product::KIND_VIDEO) &&
             !available.contains(kind);
    });
    if (page_kind_missing && now() - load_started_ < CAPTURE_PARTIAL_AGE) return true;
    const bool web_kind_missing =
        std::any_of(needed.begin(), needed.end(), [&](const std::string& kind) { return !available.contains(kind); });
    if (!found.product_id().empty() && web_kind_missing) {
      primary_snapshot_ = snapshot;  // shared, not copied
      web_product_id_ = found.product_id();
      web_attempt_at_.reset();
      surface_.show_message(CAPTURE_WEB_PRODUCT_MESSAGE);
      surface_.load(std::string(product::MAIN_WEB_PAGE_URL));
      return true;
    }
  } catch (const std::invalid_argument&) {
    // The engine refuses the page data for now: the consumer decides.
  } catch (const Json::exception&) {
  }
  return false;
}

void ProductCapture::poll_web() {
  if (snapshot_pending_ || disposed_ || !collecting_) return;
  if (product::url_host(surface_.current_url()) != product::MAIN_WEB_HOST) return;
  snapshot_pending_ = true;
  const long long generation = generation_;
  surface_.run_script(scripts_.web_product_state, WEB_PRODUCT_STATE_LIMIT,
                      [this, generation](std::optional<std::string> value) {
                        read_answer(std::move(value), WEB_PRODUCT_STATE_LIMIT, generation,
                                    [this](PageDocument state) { receive_web_state(std::move(state)); });
                      });
}

void ProductCapture::receive_web_state(PageDocument state) {
  const bool this_product = member_text(*state, "product_id") == web_product_id_;
  const auto results = state->find("results");
  if (this_product && results != state->end() && results->is_object()) {
    // The state is the capture's own: its results move, not copy.
    for (auto& [name, result] : results->items()) web_results_[name] = std::move(result);
  }
  const std::string status = member_text(*state, "status");
  if (status == "done" && this_product) {
    // Results that are no object count as none; an object's are in by now.
    complete_web();
    return;
  }
  if (status == "auth" && !web_auth_) {
    web_auth_ = true;
    started_ = now();
    surface_.show_window();
    surface_.set_continue_caption(CAPTURE_CONTINUE_CAPTION);
    surface_.show_message(CAPTURE_WEB_AUTH_MESSAGE);
  }
  if ((status == "not_ready" || status == "error" || status == "auth") &&
      (!web_attempt_at_ || now() - *web_attempt_at_ >= WEB_PRODUCT_RETRY_INTERVAL)) {
    web_attempt_at_ = now();
    surface_.run_script(scripts_.web_product_reset);
    try {
      surface_.run_script(scripts_.web_product(web_product_id_, kinds_));
    } catch (const std::invalid_argument&) {
      // No fetch for an id the script refuses; the time limit ends the phase.
    }
  }
}

void ProductCapture::complete_web() {
  if (!primary_snapshot_ || !collecting_) return;
  PageDocument snapshot = std::move(primary_snapshot_);
  Json packet = Json::object();
  packet["__kovraWebProduct"] = true;
  packet["product_id"] = web_product_id_;
  // A copy: the results stay gathered should the phase start again.
  for (const auto& [name, result] : web_results_.items()) {
    if (name != "__kovraWebProduct" && name != "product_id") packet[name] = result;
  }
  Json& payloads = (*snapshot)["payloads"];
  if (!payloads.is_array()) payloads = Json::array();
  payloads.push_back(std::move(packet));
  (*snapshot)["accept_partial"] = true;

  web_auth_ = false;
  surface_.hide_window();
  surface_.hand_over(*snapshot);
}

void ProductCapture::waiting_for_categories(const std::string& labels) {
  surface_.set_continue_caption(CAPTURE_TAKE_LOADED_CAPTION);
  surface_.show_message("正在等待" + labels + "加载；加载结束后自动保存已有素材，未获取的类型会在结果中提示。");
}

void ProductCapture::finish_collection() {
  collecting_ = false;
  surface_.stop_poll();
  surface_.hide_window();
  surface_.show_message(CAPTURE_FINISHED_MESSAGE);
}

void ProductCapture::fail(const std::string& message) {
  finish_collection();
  surface_.show_message(message);
  surface_.report_failure(message);
}

void ProductCapture::cancel() {
  drop_outstanding_answer();
  collecting_ = false;
  surface_.stop_poll();
  surface_.stop_loading();
}

bool ProductCapture::dispose() {
  if (disposed_) return false;
  cancel();
  disposed_ = true;
  return true;
}

}  // namespace kovra
