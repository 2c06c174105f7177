/*
 * Drives one product capture in the capture browser on a timer. collect loads the link and starts
 * polling, and poll scrolls the page and asks for snapshots. Each script answer is parsed on the
 * page documents' thread, and its findings come back to the UI thread. When a requested
 * web-product kind is missing, the page snapshot is kept and the main web page is loaded and
 * polled for state; its results are merged into a packet that is handed over beside the kept
 * snapshot. generation_ drops answers from an earlier load, capture_ drops queued work of an
 * earlier capture, and snapshot_pending_ keeps one script call outstanding at a time.
 */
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
#include "app/product/web_product_packets.h"

namespace kovra {
namespace {

// These are the kinds that count as needing the web-product phase, both in snapshot and in
// holds_back_for_web_product.
bool is_web_product_kind(std::string_view kind) { return kind == product::KIND_SKU || kind == product::KIND_REVIEW; }

// A missing key gives an empty string instead of an error.
std::string member_text(const Json& object, std::string_view key) {
  const Json* value = product::member(object, key);
  return value ? product::text_form(*value) : std::string();
}

}  // namespace

// On the page documents' thread: what the cycle needs to know of a
// snapshot, or nothing when it is no usable one.
// `extract` when the web-product phase may be due.
std::optional<ProductCapture::SnapshotFindings> ProductCapture::examine_snapshot(Json document,
                                                                                 const Extraction* extract) {
  SnapshotFindings findings;
  try {
    // A snapshot whose reported url fails the navigation check is dropped as unusable, the same as
    // malformed page data.
    if (!product::allowed_navigation(member_text(document, "url"))) return std::nullopt;
    findings.interaction_required = product::is_set(product::member(document, "interaction_required"));
  } catch (const std::invalid_argument&) {
    // Page data of an unexpected shape: as if no snapshot had come.
    return std::nullopt;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  // Extraction is skipped while the page asks for interaction, since use_snapshot never hands such
  // a snapshot over.
  if (extract && !findings.interaction_required) {
    try {
      // Every kind is extracted, not only the requested ones, so holds_back_for_web_product can
      // see which page kinds are present.
      const std::vector<std::string> every_kind(product::KINDS.begin(), product::KINDS.end());
      const product::ProductSnapshot found = (*extract)(document, every_kind);
      PageProduct page_product{.id = std::make_shared<const std::string>(found.product_id()),
                               .fetchable = product::is_web_product_id(found.product_id()),
                               .kinds = {}};
      for (const product::ProductAsset& asset : found.assets()) page_product.kinds.insert(asset.kind());
      findings.product = std::move(page_product);
    } catch (const std::invalid_argument&) {
      // The engine refuses the page data for now: the consumer decides.
    } catch (const Json::exception&) {
    }
  }
  // Sharing the document this way sends its destruction to the page thread, whichever holder lets
  // go last.
  findings.snapshot = share_page_document(std::move(document));
  return findings;
}

// On the page documents' thread: what a state answer says, its results
// taken out when they are the product's.
std::optional<ProductCapture::WebStateFindings> ProductCapture::examine_web_state(Json document,
                                                                                  const std::string& product_id) {
  WebStateFindings state;
  // An answer carrying another product's id leaves this_product false, and its results are then
  // left in the document.
  state.this_product = member_text(document, "product_id") == product_id;
  const std::string status = member_text(document, "status");
  // An unknown or missing status is left unset by this chain.
  if (status == "done") {
    state.status = WebStatus::done;
  } else if (status == "auth") {
    state.status = WebStatus::auth;
  } else if (status == "not_ready") {
    state.status = WebStatus::not_ready;
  } else if (status == "error") {
    state.status = WebStatus::error;
  }
  const auto results = document.find("results");
  if (state.this_product && results != document.end() && results->is_object()) {
    // The answer is the capture's own: its results move, not copy.
    state.results = shared_off_thread(std::move(*results));
  }
  return state;
}

// A null extract is replaced by product::extract_product, so extract_ is always callable.
ProductCapture::ProductCapture(ProductCaptureSurface& surface, ProductCaptureScripts scripts, MonotonicClock clock,
                               PageWork& pages, Extraction extract)
    : surface_(surface),
      scripts_(std::move(scripts)),
      clock_(std::move(clock)),
      pages_(pages),
      extract_(extract ? std::move(extract)
                       : Extraction([](const Json& snapshot, const std::vector<std::string>& kinds) {
                           return product::extract_product(snapshot, kinds);
                         })),
      load_started_(clock_()) {}

void ProductCapture::collect(const std::string& url, std::vector<std::string> kinds) {
  // A refused link is reported without cancelling a capture that is already running.
  if (!product::allowed_navigation(url)) {
    surface_.report_failure(CAPTURE_UNSUPPORTED_LINK_MESSAGE);
    return;
  }
  // cancel raises generation_ and capture_ first, so answers and jobs still in flight from the
  // previous capture are discarded when they arrive.
  cancel();
  kinds_ = std::move(kinds);
  primary_snapshot_.reset();
  // A fresh id and a fresh gathering object are made for each capture. Jobs already queued hold
  // the old ones, so they cannot write into this capture's packet.
  web_product_id_ = std::make_shared<const std::string>();
  web_product_fetchable_ = false;
  web_auth_ = false;
  web_attempt_at_.reset();
  gathered_ = std::make_shared<WebProductGathering>();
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
  // Raising the generation makes every answer or reading job started before it stale. Clearing the
  // pending flag lets the next tick issue a new call.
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
    // An unreachable page after a snapshot was kept ends the web phase with whatever was gathered;
    // before that, the capture fails.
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
  // Once the time limit passes, a kept snapshot is still handed over with the web results gathered
  // so far; without one, the capture fails.
  if (current - started_ > CAPTURE_TIME_LIMIT) {
    if (primary_snapshot_) {
      complete_web();
    } else {
      fail(CAPTURE_TIMED_OUT_MESSAGE);
    }
    return;
  }
  if (primary_snapshot_) {
    // In the web-product phase, only the state script runs, on every third tick; scrolling and
    // page snapshots stop.
    if (ticks_ % 3 == 0) poll_web();
    return;
  }
  const double age = current - load_started_;
  // Counting ticks after the page reaches the scroll age: ticks 2, 4 and 6 scroll, while ticks 3
  // and 6 also ask for a snapshot once the snapshot age is reached.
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
  // A manual continue restarts the time limit.
  started_ = now();
  if (primary_snapshot_) {
    // Clearing the attempt time means the next restartable state fetches at once, instead of
    // waiting for the retry interval.
    surface_.run_script(scripts_.web_product_reset);
    web_attempt_at_.reset();
    poll_web();
    return;
  }
  // A manual snapshot skips the web-product check and is handed over as final.
  snapshot(true);
}

void ProductCapture::snapshot(bool manual) {
  // Only one snapshot call runs at a time, and none runs on a page that fails the navigation
  // check.
  if (snapshot_pending_ || disposed_ || !product::allowed_navigation(surface_.current_url())) return;
  snapshot_pending_ = true;
  const long long generation = generation_;
  // Whether the web-product phase may be due, decided now: a later change
  // of the kinds comes with a new capture, which drops this answer.
  const bool check_product = !manual && std::any_of(kinds_.begin(), kinds_.end(), is_web_product_kind);
  surface_.run_script(scripts_.snapshot, [this, manual, generation, check_product](std::optional<PageAnswer> value) {
    read_answer<SnapshotFindings>(
        std::move(value), SNAPSHOT_TEXT_LIMIT, generation,
        [check_product, extract = extract_](Json document) -> std::optional<SnapshotFindings> {
          // extract is a copy made for the job, so the page thread never touches the capture's own
          // extract_.
          return examine_snapshot(std::move(document), check_product ? &extract : nullptr);
        },
        [this, manual](SnapshotFindings findings) { use_snapshot(std::move(findings), manual); });
  });
}

// Both script calls share this path. The answer is parsed and examined on the page thread, and use
// runs on the UI thread only if the answer is still current and collecting goes on.
template <typename Findings>
void ProductCapture::read_answer(std::optional<PageAnswer> value, std::size_t max_characters, long long generation,
                                 std::function<std::optional<Findings>(Json document)> examine,
                                 std::function<void(Findings findings)> use) {
  // stale is checked on arrival and again when the findings return, because a cancel, a dispose or
  // a new load can fall in between.
  const auto stale = [this, generation] { return disposed_ || generation != generation_; };
  if (stale()) return;
  // A missing answer, or one that arrives after collecting stopped, frees the pending flag so a
  // later tick can ask again.
  if (!collecting_ || !value) {
    snapshot_pending_ = false;
    return;
  }
  // The call stays outstanding while its answer is read, so no second one
  // starts; a cancel or a new load meanwhile makes the findings stale.
  run_page_work<std::optional<Findings>>(
      pages_,
      [answer = std::move(*value), max_characters, examine = std::move(examine)]() mutable -> std::optional<Findings> {
        std::optional<Json> document = read_page_document(answer, max_characters);
        // The engine's text goes here, whoever held it last.
        answer = PageAnswer();
        // A text over the limit, or one that is not a JSON object, yields no findings.
        if (!document) return std::nullopt;
        return examine(std::move(*document));
      },
      [this, stale, use = std::move(use)](std::optional<Findings> findings) {
        if (stale()) return;
        // The flag is cleared only for current findings. Outdated ones return above and cannot
        // free the slot a newer call holds.
        snapshot_pending_ = false;
        if (!collecting_ || !findings) return;
        use(std::move(*findings));
      });
}

void ProductCapture::use_snapshot(SnapshotFindings findings, bool manual) {
  // While the page asks for interaction, the window is shown and the time limit restarts once;
  // later snapshots of that kind are ignored.
  if (findings.interaction_required) {
    if (interaction_required_) return;
    interaction_required_ = true;
    started_ = now();
    surface_.show_window();
    surface_.show_message(CAPTURE_INTERACTION_MESSAGE);
    return;
  }
  // The first normal snapshot after interaction only hides the window and restarts both timers. A
  // later snapshot is the one that may be handed over.
  if (interaction_required_) {
    interaction_required_ = false;
    started_ = now();
    load_started_ = started_;
    surface_.hide_window();
    surface_.set_page_visible();
    surface_.show_message(CAPTURE_INTERACTION_OVER_MESSAGE);
    return;
  }
  // A manual snapshot never waits for the web-product phase.
  if (!manual && findings.product && holds_back_for_web_product(findings.snapshot, std::move(*findings.product))) {
    return;
  }
  // A polled snapshot is marked final only once the page has aged past CAPTURE_PARTIAL_AGE.
  surface_.hand_over(PageSnapshot{.page = std::move(findings.snapshot),
                                  .web_product = nullptr,
                                  .accept_partial = manual || now() - load_started_ >= CAPTURE_PARTIAL_AGE});
}

bool ProductCapture::holds_back_for_web_product(const PageDocument& snapshot, PageProduct product) {
  std::vector<std::string> needed;
  for (const std::string& kind : kinds_) {
    if (is_web_product_kind(kind)) needed.push_back(kind);
  }
  if (needed.empty()) return false;
  const std::set<std::string>& available = product.kinds;
  const bool page_kind_missing = std::any_of(kinds_.begin(), kinds_.end(), [&](const std::string& kind) {
    return (kind == product::KIND_MAIN || kind == product::KIND_DETAIL || kind == product::KIND_VIDEO) &&
           !available.contains(kind);
  });
  // While a page kind is missing on a young page, the snapshot is neither handed over nor used to
  // start the web phase, so the next snapshot gets another chance.
  if (page_kind_missing && now() - load_started_ < CAPTURE_PARTIAL_AGE) return true;
  const bool web_kind_missing =
      std::any_of(needed.begin(), needed.end(), [&](const std::string& kind) { return !available.contains(kind); });
  // Without a product id, or when the page already has every needed web kind, the snapshot is
  // handed over as it is.
  if (product.id->empty() || !web_kind_missing) return false;

  primary_snapshot_ = snapshot;  // shared, not copied
  web_product_id_ = std::move(product.id);
  web_product_fetchable_ = product.fetchable;
  web_attempt_at_.reset();
  // Page jobs run in the order given, so start runs before any merge or share queued later. The
  // empty done exists only to fill run's signature.
  pages_.run([gathered = gathered_, id = web_product_id_] { gathered->start(*id); }, [] {});
  surface_.show_message(CAPTURE_WEB_PRODUCT_MESSAGE);
  // Once primary_snapshot_ is set, poll switches to poll_web.
  surface_.load(std::string(product::MAIN_WEB_PAGE_URL));
  return true;
}

void ProductCapture::poll_web() {
  if (snapshot_pending_ || disposed_ || !collecting_) return;
  // State is asked for only while the browser is on the main web host; until the load lands there,
  // ticks pass without a call.
  if (product::url_host(surface_.current_url()) != product::MAIN_WEB_HOST) return;
  snapshot_pending_ = true;
  const long long generation = generation_;
  surface_.run_script(scripts_.web_product_state, [this, generation,
                                                   id = web_product_id_](std::optional<PageAnswer> value) {
    read_answer<WebStateFindings>(
        std::move(value), WEB_PRODUCT_STATE_LIMIT, generation,
        [id](Json document) -> std::optional<WebStateFindings> { return examine_web_state(std::move(document), *id); },
        [this](WebStateFindings state) { receive_web_state(std::move(state)); });
  });
}

void ProductCapture::receive_web_state(WebStateFindings state) {
  // Without results there is nothing to merge, so the state is acted on at once.
  if (!state.results) {
    act_on_web_state(state);
    return;
  }
  // Into the packet on the page documents' thread; what the answer says
  // besides is acted on once its results are in, unless the capture ended.
  const long long capture = capture_;
  auto results = std::move(state.results);
  // Acting in the merge's done means a done status reaches complete_web only after these results
  // are merged, so the packet it shares holds them.
  pages_.run([gathered = gathered_, results] { gathered->merge(*results); },
             [this, capture, state = std::move(state)] {
               if (!ended(capture)) act_on_web_state(state);
             });
}

void ProductCapture::act_on_web_state(const WebStateFindings& state) {
  // A done for another id falls through to the restart check, where done is not restartable, so
  // nothing happens.
  if (state.status == WebStatus::done && state.this_product) {
    // Results that are no object count as none; an object's are in by now.
    complete_web();
    return;
  }
  // The sign-in prompt appears once per phase, until complete_web clears web_auth_.
  if (state.status == WebStatus::auth && !web_auth_) {
    web_auth_ = true;
    started_ = now();
    surface_.show_window();
    surface_.set_continue_caption(CAPTURE_CONTINUE_CAPTION);
    surface_.show_message(CAPTURE_WEB_AUTH_MESSAGE);
  }
  const bool restartable =
      state.status == WebStatus::not_ready || state.status == WebStatus::error || state.status == WebStatus::auth;
  // The first restartable state fetches at once; later ones fetch only after
  // WEB_PRODUCT_RETRY_INTERVAL has passed since the last attempt.
  if (restartable && (!web_attempt_at_ || now() - *web_attempt_at_ >= WEB_PRODUCT_RETRY_INTERVAL)) {
    web_attempt_at_ = now();
    surface_.run_script(scripts_.web_product_reset);
    // No fetch for an id the script refuses; the time limit ends the phase.
    if (!web_product_fetchable_) return;
    try {
      // If building the fetch script throws invalid_argument, only the reset runs, and the time
      // limit then ends the phase.
      surface_.run_script(scripts_.web_product(*web_product_id_, kinds_));
    } catch (const std::invalid_argument&) {
    }
  }
}

void ProductCapture::complete_web() {
  // Returns without a hand-over when no snapshot is kept or collecting has stopped.
  if (!primary_snapshot_ || !collecting_) return;
  // Moving the snapshot out clears primary_snapshot_, so a later time-limit or unreachable event
  // cannot hand it over twice.
  PageDocument snapshot = std::move(primary_snapshot_);
  web_auth_ = false;
  surface_.hide_window();
  // The packet is shared as it stands, after every merge given before,
  // never copied; the hand-over follows unless the capture ends meanwhile.
  const long long capture = capture_;
  run_page_work<PageDocument>(
      pages_, [gathered = gathered_] { return gathered->share(); },
      [this, capture, snapshot = std::move(snapshot)](PageDocument packet) mutable {
        if (ended(capture)) return;
        surface_.hand_over(
            PageSnapshot{.page = std::move(snapshot), .web_product = std::move(packet), .accept_partial = true});
      });
}

void ProductCapture::waiting_for_categories(const std::string& labels) {
  surface_.set_continue_caption(CAPTURE_TAKE_LOADED_CAPTION);
  surface_.show_message("正在等待" + labels + "加载；加载结束后自动保存已有素材，未获取的类型会在结果中提示。");
}

void ProductCapture::finish_collection() {
  // With collecting_ false, read_answer drops later answers and findings even though generation_
  // stays the same.
  collecting_ = false;
  surface_.stop_poll();
  surface_.hide_window();
  surface_.show_message(CAPTURE_FINISHED_MESSAGE);
}

void ProductCapture::fail(const std::string& message) {
  finish_collection();
  // The failure text replaces the finished message shown just before it.
  surface_.show_message(message);
  surface_.report_failure(message);
}

void ProductCapture::cancel() {
  drop_outstanding_answer();
  // capture_ moves on, and the ended checks in receive_web_state and complete_web compare against
  // it.
  ++capture_;
  collecting_ = false;
  surface_.stop_poll();
  surface_.stop_loading();
}

bool ProductCapture::dispose() {
  // dispose acts only once, and only the first caller gets true. disposed_ then stops snapshot
  // requests, state polls and script answers from acting.
  if (disposed_) return false;
  cancel();
  disposed_ = true;
  return true;
}

}  // namespace kovra
