#pragma once
// The product collection controller's test world: a scripted page and
// capture browser (or one that runs the real capture cycle), a download that
// reports two steps and may wait at a gate, page work run by hand (or on the
// real page documents' thread, recorded), and the history file in a
// temporary folder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/product/page_values.h"
#include "app/product/product_errors.h"
#include "app/product/product_extraction.h"
#include "app/product/product_links.h"
#include "app/services/product/product_capture.h"
#include "app/services/product/product_collection_controller.h"
#include "app/services/product/product_collection_history.h"
#include "tests/support/gate.h"
#include "tests/support/page_work_probes.h"
#include "tests/support/product_pages.h"
#include "tests/support/temporary_folder.h"

// A namespace of its own: other test worlds of this program name their
// fakes alike.
namespace kovra::testing::product_tab {

namespace fs = std::filesystem;

inline const std::string LINK_2 = "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=3600000000002";
inline const std::string LINK_3 = "https://v.douyin.com/AbCdEf/";

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FakeView : public ProductCollectionView {
 public:
  void set_tasks(const std::vector<Json>& shown) override {
    tasks = shown;
    std::vector<std::string> statuses;
    for (const Json& task : shown) statuses.push_back(task["status"]);
    renders.push_back(std::move(statuses));
  }
  // Whether some render showed exactly these statuses.
  bool rendered(const std::vector<std::string>& statuses) const {
    return std::find(renders.begin(), renders.end(), statuses) != renders.end();
  }
  void set_busy(bool value) override { busy = value; }
  void set_notice(const std::string& text) override { notices.push_back(text); }
  std::optional<std::string> selected_task_id() const override { return selected; }
  std::string input_text() const override { return input; }
  std::vector<std::string> selected_kinds() const override { return kinds; }
  fs::path output_path() const override {
    if (output.empty()) throw product::ProductError(PRODUCT_OUTPUT_MISSING_MESSAGE);
    return output;
  }
  bool zip_enabled() const override { return zip; }

  std::vector<Json> tasks;
  std::vector<std::vector<std::string>> renders;
  bool busy = false;
  std::vector<std::string> notices;
  std::optional<std::string> selected;
  std::string input;
  std::vector<std::string> kinds{"main", "detail"};
  fs::path output;
  bool zip = false;
};

// What the fake browser was asked, kept by the test: the controller
// releases its browser when it closes.
struct BrowserLog {
  std::vector<std::string> calls;
  std::vector<std::string> collected_kinds;
  bool refuse_next_collect = false;
};

class FakeBrowser : public ProductCaptureBrowser {
 public:
  FakeBrowser(ProductCaptureEvents events, BrowserLog& log) : events_(std::move(events)), log_(log) {}
  void login() override { log_.calls.push_back("login"); }
  void show() override { log_.calls.push_back("show"); }
  void collect(const std::string& url, const std::vector<std::string>& kinds) override {
    log_.calls.push_back("collect " + url);
    log_.collected_kinds = kinds;
    if (log_.refuse_next_collect) {
      log_.refuse_next_collect = false;
      events_.failed("商品链接不受支持，请粘贴抖音商品分享链接。");
    }
  }
  void waiting_for_categories(const std::string& labels) override { log_.calls.push_back("waiting " + labels); }
  void finish_collection() override { log_.calls.push_back("finish"); }
  void cancel() override { log_.calls.push_back("cancel"); }
  void shutdown() override { log_.calls.push_back("shutdown"); }
  std::vector<product::BrowserCookie> cookies() const override {
    return {{.name = "sid", .value = "v", .domain = ".douyinpic.com"}};
  }

 private:
  ProductCaptureEvents events_;
  BrowserLog& log_;
};

// A browser that runs the real capture cycle over a page the test drives:
// it ends the page's loads as the engine would and moves the clock.
class CapturingBrowser : public ProductCaptureBrowser, private ProductCaptureSurface {
 public:
  CapturingBrowser(ProductCaptureEvents events, PageWork& pages)
      : events_(std::move(events)),
        capture_(
            *this,
            ProductCaptureScripts{
                .snapshot = "snapshot()",
                .web_product_state = "state()",
                .web_product_reset = "reset()",
                .web_product = [](const std::string&, const std::vector<std::string>&) { return "fetch()"; }},
            [this] { return now_; }, pages) {}

  ProductCapture& capture() { return capture_; }
  void tick() {
    now_ += 1.0;
    capture_.poll();
  }

  void login() override {}
  void show() override {}
  void collect(const std::string& url, const std::vector<std::string>& kinds) override {
    capture_.collect(url, kinds);
    capture_.navigation_started();
  }
  void waiting_for_categories(const std::string& labels) override { capture_.waiting_for_categories(labels); }
  void finish_collection() override { capture_.finish_collection(); }
  void cancel() override { capture_.cancel(); }
  void shutdown() override { capture_.dispose(); }
  std::vector<product::BrowserCookie> cookies() const override { return {}; }

 private:
  void load(const std::string& url) override { url_ = url; }
  void stop_loading() override {}
  std::string current_url() const override { return url_; }
  void run_script(const std::string&) override {}
  void run_script(const std::string&, ScriptResult) override {}
  void show_window() override {}
  void hide_window() override {}
  void set_page_visible() override {}
  void set_continue_caption(const std::string&) override {}
  void show_message(const std::string& text) override { events_.status(text); }
  void start_poll() override {}
  void stop_poll() override {}
  void hand_over(const PageSnapshot& snapshot) override { events_.snapshot_ready(snapshot); }
  void report_failure(const std::string& message) override { events_.failed(message); }

  ProductCaptureEvents events_;
  double now_ = 100.0;
  std::string url_;
  ProductCapture capture_;
};

// One call of the download, as the worker made it.
struct DownloadCall {
  std::string title;
  fs::path output;
  std::string source_url;
  std::vector<product::BrowserCookie> cookies;
  bool zip = false;
  QString thread_name;
};

class ProductCollectionControllerTest : public ::testing::Test {
 protected:
  ProductCollectionControllerTest() {
    view_.output = folder_.path() / "saved";
    view_.input = PRODUCT_LINK;
  }
  ~ProductCollectionControllerTest() override {
    gate_.open();
    controller_.reset();
  }

  ProductCollectionController& controller() {
    if (!controller_) {
      ProductCollectionServices services{
          .make_browser = [this](const fs::path& profile,
                                 ProductCaptureEvents events) -> std::unique_ptr<ProductCaptureBrowser> {
            profile_ = profile;
            if (browser_fails_) throw std::runtime_error("no web engine");
            events_ = events;
            ++browsers_built_;
            if (capturing_) {
              auto capturing = std::make_unique<CapturingBrowser>(std::move(events), *pages_);
              capturing_browser_ = capturing.get();
              return capturing;
            }
            return std::make_unique<FakeBrowser>(std::move(events), browser_);
          },
          .download =
              [this](const product::ProductSnapshot& product, const fs::path& output,
                     const product::ProductDownloadArguments& arguments) {
                return download(product, output, arguments);
              },
          .open_folder =
              [this](const fs::path& folder) {
                opened_.push_back(folder);
                return open_answer_;
              },
          .new_task_id = [this] { return "task" + std::to_string(++ids_); },
          .page_work = recording_ ? std::shared_ptr<PageWork>(recording_) : std::shared_ptr<PageWork>(pages_),
          .extract =
              [this](const Json& snapshot, const Json* web_product, const std::vector<std::string>& kinds,
                     std::string_view requested_url) {
                extracted_.add();
                return product::extract_product(snapshot, web_product, kinds, requested_url);
              },
          .read_history =
              [this](const fs::path& path) {
                history_read_on_.add();
                return read_product_history(path);
              },
      };
      controller_ = std::make_unique<ProductCollectionController>(view_, history_, std::move(services));
      // The history has been read, unless the test holds it back.
      if (read_history_at_once_) pages_->finish();
    }
    return *controller_;
  }

  // The fake download: reports two steps, may wait at the gate, then ends
  // as the test said.
  fs::path download(const product::ProductSnapshot& product, const fs::path& output,
                    const product::ProductDownloadArguments& arguments) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(DownloadCall{product.title(), output, arguments.source_url, arguments.cookies,
                                    arguments.make_zip, QThread::currentThread()->objectName()});
    }
    arguments.progress(120, "已处理 1/2 个素材");
    if (hold_) gate_.pass();
    arguments.progress(-5, "已处理 2/2 个素材");
    if (failure_) std::rethrow_exception(failure_);
    if (respect_cancel_ && arguments.cancel.is_set()) {
      product::CollectionCancelled stopped;
      stopped.set_output_dir(output / "kept");
      throw stopped;
    }
    return output / product.title();
  }

  // Lets the event loop run until `done` holds (the worker's reports are
  // queued to it); fails after a minute, naming `what` it waited for.
  template <typename Predicate>
  void run_until(Predicate done, const char* what = "the download worker's report") {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(done()) << "waited a minute for " << what;
  }
  void run_pending() { QCoreApplication::processEvents(); }

  const Json& task(std::size_t index) const { return view_.tasks.at(index); }
  std::string status(std::size_t index) const { return task(index)["status"]; }
  std::vector<std::string> statuses() const {
    std::vector<std::string> all;
    for (const Json& shown : view_.tasks) all.push_back(shown["status"]);
    return all;
  }
  Json history() const { return json::parse_strict(read_file(history_)); }
  // The browser hands `snapshot` over (marked final by its "accept_partial",
  // as the capture marks it) and the page work checks it.
  void hand_over(const Json& snapshot) {
    give(snapshot);
    pages_->finish();
  }
  void give(const Json& snapshot) {
    events_.snapshot_ready(
        PageSnapshot{.page = share_page_document(snapshot),
                     .web_product = nullptr,
                     .accept_partial = product::is_set(product::member(snapshot, "accept_partial"))});
  }

  // The UI thread's object for work on the real page documents' thread.
  QObject context_;
  TemporaryFolder folder_;
  fs::path history_ = folder_.path() / "state" / "product-collection.json";
  FakeView view_;
  std::unique_ptr<ProductCollectionController> controller_;
  BrowserLog browser_;
  ProductCaptureEvents events_;
  int browsers_built_ = 0;
  bool browser_fails_ = false;
  // Whether the browser runs the real capture cycle (CapturingBrowser).
  bool capturing_ = false;
  CapturingBrowser* capturing_browser_ = nullptr;
  fs::path profile_;
  std::vector<fs::path> opened_;
  bool open_answer_ = true;
  int ids_ = 0;
  std::shared_ptr<testing::ManualPageWork> pages_ = std::make_shared<testing::ManualPageWork>();
  // When set, the controller's work runs on the real page documents' thread.
  std::shared_ptr<testing::RecordingPageWork> recording_;
  // The threads that extracted a product from a snapshot, and read the history.
  ThreadLog extracted_;
  ThreadLog history_read_on_;
  bool read_history_at_once_ = true;

  std::mutex mutex_;
  std::vector<DownloadCall> calls_;
  Gate gate_;
  bool hold_ = false;
  bool respect_cancel_ = true;
  std::exception_ptr failure_;
};

}  // namespace kovra::testing::product_tab
