#pragma once
// The capture cycle's test world: a scripted browser surface whose script
// calls the test answers, page work run by hand (at once unless the test
// holds it) and a hand-moved clock.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/domain/value_errors.h"
#include "app/services/product/product_capture.h"
#include "tests/support/page_work_probes.h"
#include "tests/support/product_pages.h"

// A namespace of its own: other test worlds of this program name their
// fakes alike.
namespace kovra::testing::product_tab {

inline constexpr const char* SNAPSHOT = "snapshot()";
inline constexpr const char* STATE = "state()";
inline constexpr const char* RESET = "reset()";
inline const std::string MAIN_PAGE = "https://www.douyin.com/";

// The snapshot as its consumer reads it: the page's own, the web-product
// packet after the page's payloads, and whether the capture takes it as final.
inline Json as_read(const PageSnapshot& handed) {
  Json snapshot = *handed.page;
  if (handed.web_product) {
    Json& payloads = snapshot["payloads"];
    if (!payloads.is_array()) payloads = Json::array();
    payloads.push_back(*handed.web_product);
  }
  snapshot["accept_partial"] = handed.accept_partial;
  return snapshot;
}

// Records what the cycle does to the window; script results are answered
// by the test through the held callbacks, and the page work runs at once
// unless `read_at_once` is off.
class FakeSurface : public ProductCaptureSurface {
 public:
  void load(const std::string& url) override {
    loads.push_back(url);
    url_ = url;
  }
  void stop_loading() override { ++stops; }
  std::string current_url() const override { return url_; }
  void run_script(const std::string& source) override { scripts.push_back(source); }
  void run_script(const std::string& source, ScriptResult done) override {
    scripts.push_back(source);
    pending.push_back(std::move(done));
  }
  void show_window() override {
    visible = true;
    ++shows;
  }
  void hide_window() override { visible = false; }
  void set_page_visible() override { page_visible = true; }
  void set_continue_caption(const std::string& text) override { caption = text; }
  void show_message(const std::string& text) override { messages.push_back(text); }
  void start_poll() override { polling = true; }
  void stop_poll() override { polling = false; }
  void hand_over(const PageSnapshot& snapshot) override {
    handed_snapshots.push_back(snapshot);
    handed.push_back(as_read(snapshot));
  }
  void report_failure(const std::string& message) override { failures.push_back(message); }

  // Answers the oldest script call that waits for a result, with a text
  // as the engine hands it over.
  void answer(std::optional<std::string> value) {
    ASSERT_FALSE(pending.empty());
    auto done = std::move(pending.front());
    pending.pop_front();
    done(value ? std::optional<PageAnswer>(QString::fromStdString(*value)) : std::nullopt);
    settle();
  }
  // The page work given so far is done, unless the test runs it itself.
  void settle() {
    if (read_at_once) pages.finish();
  }
  void answer(const Json& value) { answer(std::optional<std::string>(json::write_compact(value))); }
  int count(const std::string& script) const {
    return static_cast<int>(std::count(scripts.begin(), scripts.end(), script));
  }

  std::string url_;
  std::vector<std::string> loads;
  int stops = 0;
  std::vector<std::string> scripts;
  std::deque<ScriptResult> pending;
  bool visible = false;
  int shows = 0;
  bool page_visible = false;
  std::string caption;
  std::vector<std::string> messages;
  bool polling = false;
  std::vector<Json> handed;
  std::vector<PageSnapshot> handed_snapshots;
  std::vector<std::string> failures;
  testing::ManualPageWork pages;
  bool read_at_once = true;
};

inline ProductCaptureScripts test_scripts() {
  return ProductCaptureScripts{.snapshot = SNAPSHOT,
                               .web_product_state = STATE,
                               .web_product_reset = RESET,
                               .web_product = [](const std::string& id, const std::vector<std::string>&) {
                                 if (id.size() < 5) throw InvalidValue("Invalid product identity");
                                 return "fetch(" + id + ")";
                               }};
}

inline Json state(const std::string& status, Json results = Json::object(), const std::string& id = PRODUCT_ID) {
  return Json{{"product_id", id}, {"status", status}, {"results", std::move(results)}};
}

class ProductCaptureTest : public ::testing::Test {
 protected:
  ProductCaptureTest()
      : capture_(
            surface_, test_scripts(), [this] { return now_; }, surface_.pages) {}

  // collect() plus the load start the view reports.
  void collect(std::vector<std::string> kinds, const std::string& url = PRODUCT_LINK) {
    capture_.collect(url, std::move(kinds));
    capture_.navigation_started();
  }
  // Moves the clock one second and lets the poll tick.
  void tick(int count = 1) {
    for (int i = 0; i < count; ++i) {
      now_ += 1.0;
      capture_.poll();
      surface_.settle();
    }
  }
  // Ticks until the clock reads `time`, dropping the snapshots asked for
  // meanwhile (answered with no text).
  void tick_to(double time) {
    while (now_ < time) {
      tick();
      while (!surface_.pending.empty()) surface_.answer(std::nullopt);
    }
  }
  // Ticks until a snapshot is asked for.
  void tick_until_snapshot() {
    const int before = surface_.count(SNAPSHOT);
    for (int i = 0; i < 200 && surface_.count(SNAPSHOT) == before; ++i) tick();
    ASSERT_GT(surface_.count(SNAPSHOT), before);
  }
  // The web-product phase's start: the main web page loads.
  void main_page_loads() { capture_.navigation_started(); }

  double now_ = 5.0;  // a monotonic clock that started shortly before
  FakeSurface surface_;
  ProductCapture capture_;
};

class WebProductPhaseTest : public ProductCaptureTest {
 protected:
  // Starts a capture for main and the given web kinds and brings it into the
  // web-product phase with the main web page loaded.
  void enter_phase(std::vector<std::string> kinds = {"main", "detail", "sku", "review"},
                   Json page = testing::product_page()) {
    collect(std::move(kinds));
    tick_until_snapshot();
    surface_.answer(page);
    ASSERT_TRUE(capture_.web_product_phase());
    main_page_loads();
  }
  // Ticks to the next state read and answers it.
  void answer_state(const Json& answer) {
    const int before = surface_.count(STATE);
    for (int i = 0; i < 10 && surface_.count(STATE) == before; ++i) tick();
    ASSERT_GT(surface_.count(STATE), before);
    surface_.answer(answer);
  }
  int fetches() const {
    return static_cast<int>(std::count(surface_.scripts.begin(), surface_.scripts.end(), "fetch(" + PRODUCT_ID + ")"));
  }
};

}  // namespace kovra::testing::product_tab
