#pragma once
// The capture cycle of the product capture browser, free of any web engine:
// it loads one product link in the hidden browser window, polls the page
// once a tick (scrolling it, then asking for a page snapshot every third
// tick once the load is 12 s old), brings the window up while the platform
// wants a sign-in or a verification, runs the web-product phase on the
// platform's main web page when SKU or review data are wanted and missing,
// and hands every usable page snapshot over. A capture that gets nowhere
// fails by itself 150 s after it started.
//
// The browser window implements ProductCaptureSurface and forwards its
// view's and timer's events to the operations below. Everything runs on
// the UI thread except the work on the page scripts' answers, which a page
// makes as large as it likes: each answer goes, as the engine handed it
// over, to the capture's PageWork (page_documents.h), which measures,
// converts and reads it off the UI thread and works out there what the
// cycle needs to know of it (the page's address and sign-in state, and the
// product and kinds the engine finds when the web-product phase may be
// due; the state of the web-product fetch, whose results it keeps in the
// phase's packet). The UI thread acts on those findings and passes the
// documents on shared, at a cost that does not grow with the answer.
// Findings come back later, tagged with the generation that was current
// when the script started, so those of an earlier load or of a cancelled
// capture are dropped, however long the work took; the script call counts
// as outstanding until its answer is read.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/domain/json.h"
#include "app/product/product_records.h"
#include "app/services/product/page_documents.h"
#include "app/services/product/web_product_gathering.h"

namespace kovra {

inline constexpr const char* CAPTURE_UNSUPPORTED_LINK_MESSAGE = "商品链接不受支持，请粘贴抖音商品分享链接。";
inline constexpr const char* CAPTURE_STARTED_MESSAGE = "正在后台读取商品，如需登录或验证将自动弹出窗口。";
// The product tab shows these too, while the browser window is hidden: they
// name only what the tab itself offers.
inline constexpr const char* CAPTURE_UNREACHABLE_MESSAGE = "无法打开商品页面，请检查网络连接后点击“重试选中”。";
inline constexpr const char* CAPTURE_ERROR_PAGE_MESSAGE =
    "商品页面返回异常，正在继续等待；可点击“打开登录浏览器”查看页面。";
inline constexpr const char* CAPTURE_TIMED_OUT_MESSAGE =
    "未读取到所选商品素材。请确认商品可访问，完成登录或验证后重试。";
inline constexpr const char* CAPTURE_INTERACTION_MESSAGE = "请完成登录或安全验证，完成后将自动继续后台采集。";
inline constexpr const char* CAPTURE_INTERACTION_OVER_MESSAGE = "验证已结束，正在后台继续读取商品。";
inline constexpr const char* CAPTURE_WEB_PRODUCT_MESSAGE = "正在后台读取抖音主站的商品规格与买家秀…";
inline constexpr const char* CAPTURE_WEB_AUTH_MESSAGE =
    "抖音要求登录或安全验证，请在此窗口完成；验证后将自动继续采集 SKU。";
inline constexpr const char* CAPTURE_IDLE_CONTINUE_MESSAGE = "请回主窗口粘贴商品链接并点击“开始采集”。";
inline constexpr const char* CAPTURE_FINISHED_MESSAGE = "商品数据已读取，正在主窗口保存素材。此窗口可以关闭。";
inline constexpr const char* CAPTURE_CONTINUE_CAPTION = "继续采集";
inline constexpr const char* CAPTURE_TAKE_LOADED_CAPTION = "采集已加载素材";

// The scroll step of the poll, run in the page between 4 s and 10 s of page age.
inline constexpr const char* CAPTURE_SCROLL_SCRIPT = "window.scrollBy(0, Math.max(450, window.innerHeight * 0.8));";

// How a main-frame load of the page ended.
enum class PageLoadEnd {
  finished,
  // Stopped, replaced by another load, or a navigation the page refused.
  stopped,
  // The server answered with an error status; its page shows.
  error_answer,
  // The page could not be reached (name resolution, connection, TLS).
  unreachable,
};

// Timing of the cycle, in seconds on the monotonic clock.
inline constexpr double CAPTURE_TIME_LIMIT = 150.0;
inline constexpr double CAPTURE_SNAPSHOT_AGE = 12.0;
inline constexpr double CAPTURE_PARTIAL_AGE = 30.0;
inline constexpr double CAPTURE_SCROLL_FROM = 4.0;
inline constexpr double CAPTURE_SCROLL_UNTIL = 10.0;
inline constexpr double WEB_PRODUCT_RETRY_INTERVAL = 10.0;

// Longest page-script answers read, in characters.
inline constexpr std::size_t SNAPSHOT_TEXT_LIMIT = 14'000'000;
inline constexpr std::size_t WEB_PRODUCT_STATE_LIMIT = 4'000'000;

// What the capture cycle drives of the browser window, its view and page.
class ProductCaptureSurface {
 public:
  // The completion value of a page script: its text as the engine handed
  // it over (neither converted nor measured), or nothing when the value was
  // no text.
  using ScriptResult = std::function<void(std::optional<PageAnswer> value)>;

  virtual ~ProductCaptureSurface() = default;

  virtual void load(const std::string& url) = 0;
  virtual void stop_loading() = 0;
  // The view's current address as text ("" when nothing is loaded).
  virtual std::string current_url() const = 0;
  // Runs a script in the page's main world; with a callback, its completion
  // value arrives later on the UI thread.
  virtual void run_script(const std::string& source) = 0;
  virtual void run_script(const std::string& source, ScriptResult done) = 0;
  virtual void show_window() = 0;  // shown and raised
  virtual void hide_window() = 0;
  // The page counts as visible to its own scripts, the window hidden or not.
  virtual void set_page_visible() = 0;
  virtual void set_continue_caption(const std::string& caption) = 0;
  // The window's hint line, also reported as the browser's status.
  virtual void show_message(const std::string& text) = 0;
  virtual void start_poll() = 0;
  virtual void stop_poll() = 0;
  // A page snapshot for the consumer; its documents may be large and are
  // never to be read on the UI thread.
  virtual void hand_over(const PageSnapshot& snapshot) = 0;
  virtual void report_failure(const std::string& message) = 0;
};

// The page scripts of a capture.
struct ProductCaptureScripts {
  std::string snapshot;
  std::string web_product_state;
  std::string web_product_reset;
  // The fetch script for one product and the requested kinds; throws
  // InvalidValue for a product id that is not 5 to 30 decimal digits.
  std::function<std::string(const std::string& product_id, const std::vector<std::string>& kinds)> web_product;
};

class ProductCapture {
 public:
  using MonotonicClock = std::function<double()>;
  // The engine's product of a snapshot with every kind (run as page work).
  using Extraction =
      std::function<product::ProductSnapshot(const Json& snapshot, const std::vector<std::string>& kinds)>;

  // `pages` must outlive the capture; `extract` defaults to the engine's
  // extract_product.
  ProductCapture(ProductCaptureSurface& surface, ProductCaptureScripts scripts, MonotonicClock clock, PageWork& pages,
                 Extraction extract = {});
  ProductCapture(const ProductCapture&) = delete;
  ProductCapture& operator=(const ProductCapture&) = delete;

  // Starts capturing `url` for `kinds`; a link outside the platform is
  // reported as a failure at once and a running capture goes on.
  void collect(const std::string& url, std::vector<std::string> kinds);
  // The view's load start and end. Both drop a script result still
  // outstanding: the address a load names is current from its start, so a
  // poll may ask the document the load is about to replace, and the engine
  // never answers a call whose document went with a process switch. Without
  // the drop at the end, such a lost answer would stall the capture until
  // its time limit.
  //
  // A page that cannot be reached ends the wait at once: the capture fails
  // (or, in the web-product phase, hands over what it has), since nothing
  // the poll could read will come.
  void navigation_started();
  void loaded(PageLoadEnd end);
  // One tick of the poll.
  void poll();
  // The window's continue button: a snapshot now, whatever the page age.
  void manual_snapshot();
  // The consumer still waits for the kinds named by `labels`.
  void waiting_for_categories(const std::string& labels);
  // The consumer has what it needs.
  void finish_collection();
  void fail(const std::string& message);
  void cancel();
  // The browser is shutting down: cancels, and from then on no script is
  // started and no late result is used. Answers false when already done.
  bool dispose();

  bool collecting() const { return collecting_; }
  bool disposed() const { return disposed_; }
  bool interaction_required() const { return interaction_required_; }
  bool web_product_phase() const { return primary_snapshot_ != nullptr; }

 private:
  // The page's product as the engine sees it with every kind.
  struct PageProduct {
    // Shared: the UI thread passes it on without copying, whatever its length.
    std::shared_ptr<const std::string> id;
    bool fetchable = false;       // an id the fetch script takes
    std::set<std::string> kinds;  // of its assets
  };
  // What a snapshot answer held.
  struct SnapshotFindings {
    PageDocument snapshot;
    bool interaction_required = false;
    // When asked for and the engine took the page.
    std::optional<PageProduct> product;
  };
  enum class WebStatus { done, auth, not_ready, error, working };
  // What a state answer of the web-product fetch held.
  struct WebStateFindings {
    bool this_product = false;
    WebStatus status = WebStatus::working;
    // This product's results, taken out of the answer, when they are an object.
    std::shared_ptr<Json> results;
  };

  // On the page documents' thread: what the cycle needs to know of an answer.
  static std::optional<SnapshotFindings> examine_snapshot(Json document, const Extraction* extract);
  static std::optional<WebStateFindings> examine_web_state(Json document, const std::string& product_id);

  double now() const { return clock_(); }
  // Any script answer still outstanding will be ignored, and a new call may start.
  void drop_outstanding_answer();
  // Whether the capture that was current as `capture` was taken is over.
  bool ended(long long capture) const { return disposed_ || !collecting_ || capture != capture_; }
  void snapshot(bool manual);
  // A script's answer: read and `examine`d off the UI thread, then `use`
  // runs with the findings unless the answer went stale meanwhile.
  template <typename Findings>
  void read_answer(std::optional<PageAnswer> value, std::size_t max_characters, long long generation,
                   std::function<std::optional<Findings>(Json document)> examine,
                   std::function<void(Findings findings)> use);
  void use_snapshot(SnapshotFindings findings, bool manual);
  // Starts the web-product phase when the page lacks SKU or review data;
  // answers whether it started (or the snapshot is to wait for a later one).
  bool holds_back_for_web_product(const PageDocument& snapshot, PageProduct product);
  void poll_web();
  void receive_web_state(WebStateFindings state);
  // The rest of a state answer, once its results are in the packet.
  void act_on_web_state(const WebStateFindings& state);
  // Hands the held snapshot over with what the web-product phase gathered.
  void complete_web();

  ProductCaptureSurface& surface_;
  const ProductCaptureScripts scripts_;
  const MonotonicClock clock_;
  PageWork& pages_;
  const Extraction extract_;

  long long generation_ = 0;
  // Raised by every cancel (and so every collect), not by a new load: work
  // that comes back to a capture that has ended does nothing.
  long long capture_ = 0;
  bool collecting_ = false;
  bool disposed_ = false;
  bool snapshot_pending_ = false;
  int ticks_ = 0;
  bool interaction_required_ = false;
  PageDocument primary_snapshot_;
  std::shared_ptr<const std::string> web_product_id_ = std::make_shared<const std::string>();
  bool web_product_fetchable_ = false;
  // When the fetch script last started; nothing while it never has.
  std::optional<double> web_attempt_at_;
  // Kept and read on the page documents' thread only.
  std::shared_ptr<WebProductGathering> gathered_ = std::make_shared<WebProductGathering>();
  bool web_auth_ = false;
  std::vector<std::string> kinds_{"main", "detail", "sku"};
  double load_started_;
  double started_ = 0.0;
};

}  // namespace kovra
