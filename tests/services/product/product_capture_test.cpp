// The capture cycle against a scripted browser surface, a reader run by
// hand and a hand-moved clock: the poll's schedule, snapshots and their
// results, answers still being read, sign-in and verification, the
// web-product phase and the time limit.

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/domain/value_errors.h"
#include "app/services/product/product_capture.h"
#include "tests/support/product_pages.h"

namespace kovra {
namespace {

using testing::MEDIA;
using testing::PRODUCT_ID;
using testing::PRODUCT_LINK;

constexpr const char* SNAPSHOT = "snapshot()";
constexpr const char* STATE = "state()";
constexpr const char* RESET = "reset()";
const std::string MAIN_PAGE = "https://www.douyin.com/";

// Reads answers when the test says so, as the window's reader does later
// on a thread of its own.
class ManualReader : public PageDocumentReader {
 public:
  struct Waiting {
    std::string text;
    std::size_t max_characters;
    Read done;
  };

  void read(std::string text, std::size_t max_characters, Read done) override {
    waiting.push_back({std::move(text), max_characters, std::move(done)});
  }
  // Finishes every reading that waits, oldest first.
  void finish() {
    while (!waiting.empty()) {
      Waiting next = std::move(waiting.front());
      waiting.pop_front();
      std::optional<Json> document = read_page_document(next.text, next.max_characters);
      next.done(document ? share_page_document(std::move(*document)) : nullptr);
    }
  }

  std::deque<Waiting> waiting;
};

// Records what the cycle does to the window; script results are answered
// by the test through the held callbacks, and read at once unless
// `read_at_once` is off.
class FakeSurface : public ProductCaptureSurface {
 public:
  void load(const std::string& url) override {
    loads.push_back(url);
    url_ = url;
  }
  void stop_loading() override { ++stops; }
  std::string current_url() const override { return url_; }
  void run_script(const std::string& source) override { scripts.push_back(source); }
  void run_script(const std::string& source, std::size_t max_characters, ScriptResult done) override {
    scripts.push_back(source);
    limits[source] = max_characters;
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
  void hand_over(const Json& snapshot) override { handed.push_back(snapshot); }
  void report_failure(const std::string& message) override { failures.push_back(message); }

  // Answers the oldest script call that waits for a result.
  void answer(std::optional<std::string> value) {
    ASSERT_FALSE(pending.empty());
    auto done = std::move(pending.front());
    pending.pop_front();
    done(std::move(value));
    if (read_at_once) reader.finish();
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
  // The longest answer each script was run with.
  std::map<std::string, std::size_t> limits;
  bool visible = false;
  int shows = 0;
  bool page_visible = false;
  std::string caption;
  std::vector<std::string> messages;
  bool polling = false;
  std::vector<Json> handed;
  std::vector<std::string> failures;
  ManualReader reader;
  bool read_at_once = true;
};

class ProductCaptureTest : public ::testing::Test {
 protected:
  ProductCaptureTest()
      : capture_(surface_,
                 ProductCaptureScripts{.snapshot = SNAPSHOT,
                                       .web_product_state = STATE,
                                       .web_product_reset = RESET,
                                       .web_product =
                                           [](const std::string& id, const std::vector<std::string>&) {
                                             if (id.size() < 5) throw InvalidValue("Invalid product identity");
                                             return "fetch(" + id + ")";
                                           }},
                 [this] { return now_; }, surface_.reader) {}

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

  static Json state(const std::string& status, Json results = Json::object(), const std::string& id = PRODUCT_ID) {
    return Json{{"product_id", id}, {"status", status}, {"results", std::move(results)}};
  }

  double now_ = 5.0;  // a monotonic clock that started shortly before
  FakeSurface surface_;
  ProductCapture capture_;
};

TEST_F(ProductCaptureTest, CollectLoadsTheLinkHiddenAndRefusesForeignLinksWithoutStoppingACapture) {
  surface_.visible = true;
  collect({"main"});
  EXPECT_TRUE(capture_.collecting());
  EXPECT_TRUE(surface_.polling);
  EXPECT_FALSE(surface_.visible);
  EXPECT_TRUE(surface_.page_visible);
  EXPECT_EQ(surface_.caption, CAPTURE_CONTINUE_CAPTION);
  EXPECT_EQ(surface_.messages.back(), CAPTURE_STARTED_MESSAGE);
  EXPECT_EQ(surface_.loads, std::vector<std::string>{PRODUCT_LINK});

  for (const std::string link : {"http://haohuo.jinritemai.com/x?id=1", "https://example.com/product/12345"}) {
    capture_.collect(link, {"main"});
  }
  EXPECT_EQ(surface_.failures,
            (std::vector<std::string>{CAPTURE_UNSUPPORTED_LINK_MESSAGE, CAPTURE_UNSUPPORTED_LINK_MESSAGE}));
  EXPECT_TRUE(capture_.collecting());
  EXPECT_TRUE(surface_.polling);
  EXPECT_EQ(surface_.loads.size(), 1u);
  EXPECT_EQ(surface_.messages.back(), CAPTURE_STARTED_MESSAGE);
}

TEST_F(ProductCaptureTest, PollScrollsEarlyThenAsksForASnapshotEveryThirdTickFromTwelveSeconds) {
  collect({"main"});
  std::vector<int> scroll_ticks;
  std::vector<int> snapshot_ticks;
  for (int tick_number = 1; tick_number <= 18; ++tick_number) {
    const std::size_t before = surface_.scripts.size();
    tick();
    for (std::size_t i = before; i < surface_.scripts.size(); ++i) {
      if (surface_.scripts[i] == CAPTURE_SCROLL_SCRIPT) scroll_ticks.push_back(tick_number);
      if (surface_.scripts[i] == SNAPSHOT) {
        snapshot_ticks.push_back(tick_number);
        surface_.answer(std::nullopt);  // not a text: dropped, the next one follows the schedule
      }
    }
  }
  EXPECT_EQ(scroll_ticks, (std::vector<int>{4, 6, 8, 10}));
  EXPECT_EQ(snapshot_ticks, (std::vector<int>{12, 15, 18}));
  EXPECT_TRUE(surface_.handed.empty());
}

TEST_F(ProductCaptureTest, WithoutWebKindsEveryUsableSnapshotIsHandedOverPartialFromThirtySeconds) {
  collect({"main", "detail"});
  tick_until_snapshot();
  surface_.answer(testing::product_page(false));
  ASSERT_EQ(surface_.handed.size(), 1u);
  EXPECT_EQ(surface_.handed[0]["accept_partial"], false);
  EXPECT_EQ(surface_.handed[0]["payloads"], testing::product_page(false)["payloads"]);

  // The capture goes on until the consumer ends it.
  tick_to(5.0 + 31.0);
  tick_until_snapshot();
  surface_.answer(testing::product_page(false));
  ASSERT_EQ(surface_.handed.size(), 2u);
  EXPECT_EQ(surface_.handed[1]["accept_partial"], true);
}

TEST_F(ProductCaptureTest, UnusableResultsAreDroppedSilently) {
  collect({"main"});
  Json foreign = testing::product_page();
  foreign["url"] = "https://example.com/product/3600000000001";
  Json no_url = testing::product_page();
  no_url.erase("url");
  const std::vector<std::optional<std::string>> answers{std::nullopt,
                                                        std::string("[1, 2]"),
                                                        std::string("{not json"),
                                                        json::write_compact(foreign),
                                                        json::write_compact(no_url),
                                                        std::string("{\"url\": \"\\ud800\"}")};
  for (const auto& answer : answers) {
    tick_until_snapshot();
    surface_.answer(answer);
  }
  EXPECT_TRUE(surface_.handed.empty());
  EXPECT_EQ(surface_.messages.back(), CAPTURE_STARTED_MESSAGE);

  // Over the length limit, even when it would parse. The surface is asked to
  // refuse such a text before converting it; this is the check behind that.
  tick_until_snapshot();
  EXPECT_EQ(surface_.limits[SNAPSHOT], SNAPSHOT_TEXT_LIMIT);
  Json big = testing::product_page();
  big["padding"] = std::string(SNAPSHOT_TEXT_LIMIT, 'x');
  surface_.answer(std::optional<std::string>(json::write_compact(big)));
  EXPECT_TRUE(surface_.handed.empty());
}

TEST_F(ProductCaptureTest, NoSnapshotStartsWhileOneIsOutstandingOrTheViewShowsAnotherSite) {
  collect({"main"});
  tick_until_snapshot();
  tick(3);
  EXPECT_EQ(surface_.count(SNAPSHOT), 1);

  // A new load drops the outstanding result and restarts the page age.
  capture_.navigation_started();
  surface_.answer(testing::product_page());
  EXPECT_TRUE(surface_.handed.empty());
  tick(11);
  EXPECT_EQ(surface_.count(SNAPSHOT), 1);
  tick_until_snapshot();
  EXPECT_EQ(surface_.count(SNAPSHOT), 2);
  surface_.answer(testing::product_page());
  EXPECT_EQ(surface_.handed.size(), 1u);

  surface_.url_ = "https://example.com/";
  tick(6);
  EXPECT_EQ(surface_.count(SNAPSHOT), 2);
}

// However long an answer takes to read, the capture neither waits for it
// nor starts another meanwhile, and whatever ends or replaces the capture
// in between drops the document when it comes.
TEST_F(ProductCaptureTest, AnAnswerStillBeingReadHoldsNothingUpAndGoesStaleWithTheCapture) {
  surface_.read_at_once = false;
  collect({"main"});
  tick_until_snapshot();
  surface_.answer(testing::product_page());
  ASSERT_EQ(surface_.reader.waiting.size(), 1u);
  EXPECT_EQ(surface_.reader.waiting[0].max_characters, SNAPSHOT_TEXT_LIMIT);
  tick(6);
  EXPECT_EQ(surface_.count(SNAPSHOT), 1) << "the call counts as outstanding until its document is read";
  surface_.reader.finish();
  ASSERT_EQ(surface_.handed.size(), 1u);
  tick_until_snapshot();
  EXPECT_EQ(surface_.count(SNAPSHOT), 2);
  surface_.answer(testing::product_page());
  surface_.reader.finish();

  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    bool polls_on;
  };
  const std::vector<Case> cases{
      {"cancel", [this] { capture_.cancel(); }, false},
      {"a new load", [this] { capture_.navigation_started(); }, true},
      {"the consumer is done", [this] { capture_.finish_collection(); }, false},
      {"another product", [this] { capture_.collect(PRODUCT_LINK, {"main"}); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    collect({"main"});
    surface_.handed.clear();
    tick_until_snapshot();
    surface_.answer(testing::product_page());
    ASSERT_EQ(surface_.reader.waiting.size(), 1u);
    c.meanwhile();
    const std::vector<std::string> messages = surface_.messages;
    surface_.reader.finish();
    EXPECT_TRUE(surface_.handed.empty());
    EXPECT_EQ(surface_.messages, messages);
    EXPECT_EQ(surface_.polling, c.polls_on);
    if (!c.polls_on) continue;
    // The next snapshot follows the schedule, not the dropped one.
    capture_.navigation_started();
    tick_until_snapshot();
    surface_.answer(testing::product_page());
    surface_.reader.finish();
    EXPECT_EQ(surface_.handed.size(), 1u);
  }

  // A browser shut down meanwhile uses nothing either.
  collect({"main"});
  surface_.handed.clear();
  tick_until_snapshot();
  surface_.answer(testing::product_page());
  EXPECT_TRUE(capture_.dispose());
  surface_.reader.finish();
  EXPECT_TRUE(surface_.handed.empty());
}

TEST_F(ProductCaptureTest, ManualSnapshotTakesThePageAtOnceAsFinal) {
  capture_.manual_snapshot();
  EXPECT_EQ(surface_.messages.back(), CAPTURE_IDLE_CONTINUE_MESSAGE);
  EXPECT_EQ(surface_.count(SNAPSHOT), 0);

  collect({"main", "sku"});
  tick(5);
  capture_.manual_snapshot();
  ASSERT_EQ(surface_.count(SNAPSHOT), 1);
  surface_.answer(testing::product_page());
  ASSERT_EQ(surface_.handed.size(), 1u);
  EXPECT_EQ(surface_.handed[0]["accept_partial"], true);
  EXPECT_FALSE(capture_.web_product_phase());
}

TEST_F(ProductCaptureTest, SignInShowsTheWindowOnceAndItsEndRestartsThePageAge) {
  collect({"main"});
  tick_until_snapshot();
  surface_.answer(testing::page_snapshot(Json::array(), PRODUCT_LINK, true));
  EXPECT_TRUE(surface_.visible);
  EXPECT_EQ(surface_.messages.back(), CAPTURE_INTERACTION_MESSAGE);
  const int shown_at = static_cast<int>(now_);
  tick_until_snapshot();
  surface_.answer(testing::page_snapshot(Json::array(), PRODUCT_LINK, true));
  EXPECT_EQ(surface_.shows, 1);
  EXPECT_TRUE(surface_.handed.empty());

  // Still open 140 s after it came up (and 150 s after collect): the limit
  // counts from when the window came up.
  while (now_ < shown_at + 140) {
    tick();
    if (!surface_.pending.empty()) surface_.answer(testing::page_snapshot(Json::array(), PRODUCT_LINK, true));
  }
  EXPECT_TRUE(surface_.failures.empty());

  // The first snapshot after it is not used; the page age starts again.
  tick_until_snapshot();
  surface_.answer(testing::product_page());
  EXPECT_FALSE(surface_.visible);
  EXPECT_EQ(surface_.messages.back(), CAPTURE_INTERACTION_OVER_MESSAGE);
  EXPECT_TRUE(surface_.handed.empty());
  tick(11);
  EXPECT_TRUE(surface_.pending.empty());
  tick_until_snapshot();
  surface_.answer(testing::product_page());
  EXPECT_EQ(surface_.handed.size(), 1u);
}

TEST_F(ProductCaptureTest, ACaptureThatGetsNowhereFailsAfterItsTimeLimit) {
  collect({"main"});
  surface_.visible = true;
  while (surface_.failures.empty() && now_ < 400) tick();
  EXPECT_DOUBLE_EQ(now_, 5.0 + 151.0);
  EXPECT_EQ(surface_.failures, std::vector<std::string>{CAPTURE_TIMED_OUT_MESSAGE});
  EXPECT_EQ(surface_.messages.back(), CAPTURE_TIMED_OUT_MESSAGE);
  EXPECT_FALSE(capture_.collecting());
  EXPECT_FALSE(surface_.polling);
  EXPECT_FALSE(surface_.visible);
}

TEST_F(ProductCaptureTest, APageThatCannotBeReachedEndsTheCaptureAtOnce) {
  collect({"main"});
  tick(2);
  capture_.loaded(PageLoadEnd::unreachable);
  EXPECT_EQ(surface_.failures, std::vector<std::string>{CAPTURE_UNREACHABLE_MESSAGE});
  EXPECT_EQ(surface_.messages.back(), CAPTURE_UNREACHABLE_MESSAGE);
  EXPECT_FALSE(capture_.collecting());
  EXPECT_FALSE(surface_.polling);

  // An error answer shows and the wait goes on; a stopped or replaced load,
  // and any end once the capture is over, change nothing.
  collect({"main"});
  capture_.loaded(PageLoadEnd::error_answer);
  EXPECT_EQ(surface_.messages.back(), CAPTURE_ERROR_PAGE_MESSAGE);
  capture_.loaded(PageLoadEnd::stopped);
  capture_.loaded(PageLoadEnd::finished);
  EXPECT_TRUE(capture_.collecting());
  EXPECT_EQ(surface_.failures.size(), 1u);
  capture_.cancel();
  capture_.loaded(PageLoadEnd::unreachable);
  EXPECT_EQ(surface_.failures.size(), 1u);

  // While the window is up for a verification the user sees the failed page,
  // but nothing will come of waiting either.
  collect({"main"});
  tick_until_snapshot();
  Json verification = testing::product_page();
  verification["interaction_required"] = true;
  surface_.answer(verification);
  ASSERT_TRUE(surface_.visible);
  capture_.loaded(PageLoadEnd::unreachable);
  EXPECT_EQ(surface_.failures.size(), 2u);
  EXPECT_FALSE(surface_.visible);
  // None of these texts sends the user to a control of the hidden window.
  for (const char* text : {CAPTURE_UNREACHABLE_MESSAGE, CAPTURE_ERROR_PAGE_MESSAGE}) {
    EXPECT_EQ(std::string(text).find(CAPTURE_CONTINUE_CAPTION), std::string::npos) << text;
    EXPECT_EQ(std::string(text).find("刷新"), std::string::npos) << text;
  }
}

TEST_F(ProductCaptureTest, WaitingForPageKindsHoldsSnapshotsBackUntilThirtySeconds) {
  collect({"main", "detail", "review"});
  tick_until_snapshot();  // at 12 s, no detail pictures yet
  surface_.answer(testing::product_page(false));
  tick_until_snapshot();
  surface_.answer(testing::product_page(false));
  EXPECT_TRUE(surface_.handed.empty());
  EXPECT_TRUE(surface_.loads.size() == 1);

  // From 30 s on the review data is fetched on the main web page.
  tick_to(5.0 + 30.0);
  tick_until_snapshot();
  surface_.answer(testing::product_page(false));
  EXPECT_TRUE(surface_.handed.empty());
  EXPECT_TRUE(capture_.web_product_phase());
  EXPECT_EQ(surface_.loads.back(), MAIN_PAGE);
  EXPECT_EQ(surface_.messages.back(), CAPTURE_WEB_PRODUCT_MESSAGE);
}

TEST_F(ProductCaptureTest, SkuOnThePageOrAnUnknownProductNeedsNoWebProductPhase) {
  Json with_sku = testing::product_page();
  with_sku["dom"]["sku"] = Json::array({MEDIA + "/sku-red.jpeg"});
  Json without_id = testing::page_snapshot(
      Json::array(
          {testing::response_packet("https://haohuo.jinritemai.com/x",
                                    Json{{"images", {MEDIA + "/m.jpeg"}}, {"product_id", ""}, {"@type", "Product"}})}),
      "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html");
  without_id["dom"]["productId"] = "";
  for (const Json& page : {with_sku, without_id}) {
    collect({"main", "sku"});
    tick_until_snapshot();
    surface_.answer(page);
    ASSERT_EQ(surface_.handed.size(), 1u) << page.dump();
    EXPECT_FALSE(capture_.web_product_phase());
    surface_.handed.clear();
  }
}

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

TEST_F(WebProductPhaseTest, FetchStartsAtOnceThenAtMostEveryTenSeconds) {
  // A monotonic clock's epoch is arbitrary: "never fetched" must not be a
  // time on it, or a clock reading below the retry interval never fetches.
  now_ = -100.0;
  enter_phase();
  tick(2);
  EXPECT_EQ(surface_.count(STATE), 0);  // every third tick only
  EXPECT_EQ(surface_.count(SNAPSHOT), 1);

  answer_state(state("not_ready"));
  EXPECT_EQ(surface_.limits[STATE], WEB_PRODUCT_STATE_LIMIT);
  EXPECT_EQ(fetches(), 1);
  EXPECT_EQ(surface_.count(RESET), 1);
  answer_state(state("error"));
  answer_state(state("not_ready"));
  EXPECT_EQ(fetches(), 1);
  answer_state(state("auth"));  // 9 s after the start
  EXPECT_EQ(fetches(), 1);
  answer_state(state("not_ready"));  // 12 s
  EXPECT_EQ(fetches(), 2);
  EXPECT_EQ(surface_.count(RESET), 2);
  answer_state(state("working"));
  EXPECT_EQ(fetches(), 2);
}

TEST_F(WebProductPhaseTest, HandsThePrimarySnapshotOverWithTheMergedResultsOnce) {
  enter_phase();
  const Json sku = testing::sku_answer({{"红色", MEDIA + "/sku-red.jpeg"}});
  const Json comments = testing::comments_answer({{"很好", {MEDIA + "/review-1.jpeg"}}});
  answer_state(state("not_ready", Json{{"sku", Json{{"status_code", 1}}}}));
  answer_state(state("working", Json{{"sku", sku}, {"extra", 1}}));
  // Another product's answers are neither merged nor final.
  answer_state(state("done", Json{{"comments", "other"}}, "3600000000002"));
  EXPECT_TRUE(surface_.handed.empty());
  surface_.visible = true;
  answer_state(state("done", Json{{"comments", comments}, {"product_id", "x"}}));

  ASSERT_EQ(surface_.handed.size(), 1u);
  EXPECT_FALSE(surface_.visible);
  EXPECT_FALSE(capture_.web_product_phase());
  const Json& handed = surface_.handed[0];
  EXPECT_EQ(handed["accept_partial"], true);
  const Json& payloads = handed["payloads"];
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[0], testing::product_page()["payloads"][0]);
  EXPECT_EQ(payloads[2], (Json{{"__kovraWebProduct", true},
                               {"product_id", PRODUCT_ID},
                               {"sku", sku},
                               {"extra", 1},
                               {"comments", comments}}));

  // The capture goes on until the consumer ends it; no second hand-over.
  EXPECT_TRUE(capture_.collecting());
  tick(6);
  EXPECT_EQ(surface_.count(STATE), 4);
}

TEST_F(WebProductPhaseTest, SignInDemandShowsTheWindowOnceAndMovesTheLimitOnce) {
  enter_phase();
  surface_.caption = "采集已加载素材";
  answer_state(state("auth"));
  EXPECT_TRUE(surface_.visible);
  EXPECT_EQ(surface_.caption, CAPTURE_CONTINUE_CAPTION);
  EXPECT_EQ(surface_.messages.back(), CAPTURE_WEB_AUTH_MESSAGE);
  const double limit_from = now_;
  for (int i = 0; i < 4; ++i) answer_state(state("auth"));
  EXPECT_EQ(surface_.shows, 1);
  EXPECT_EQ(fetches(), 2);  // still restarted every 10 s

  // The limit counts from the first demand only: the phase ends with what
  // it has (the packet alone) once 150 s have passed since then.
  while (surface_.handed.empty() && now_ < 500) {
    tick();
    if (!surface_.pending.empty()) surface_.answer(state("auth"));
  }
  EXPECT_GT(now_ - limit_from, CAPTURE_TIME_LIMIT);
  EXPECT_LE(now_ - limit_from, CAPTURE_TIME_LIMIT + 1);
  ASSERT_EQ(surface_.handed.size(), 1u);
  EXPECT_EQ(surface_.handed[0]["payloads"].back(), (Json{{"__kovraWebProduct", true}, {"product_id", PRODUCT_ID}}));

  // Not ended by the consumer: the next tick fails the capture.
  tick();
  EXPECT_EQ(surface_.failures, std::vector<std::string>{CAPTURE_TIMED_OUT_MESSAGE});
}

TEST_F(WebProductPhaseTest, AStateReadLostWithTheReplacedDocumentIsAskedAgainOnceTheLoadEnds) {
  // The main page's address is current from the load's start, so the first
  // read goes to the product page the load replaces, and its answer never
  // comes back.
  enter_phase();
  tick(3);
  ASSERT_EQ(surface_.count(STATE), 1);
  surface_.pending.clear();
  tick(6);
  EXPECT_EQ(surface_.count(STATE), 1);

  capture_.loaded(PageLoadEnd::finished);
  answer_state(state("done", Json{{"sku", testing::sku_answer({{"红色", MEDIA + "/sku-red.jpeg"}})}}));
  EXPECT_EQ(surface_.count(STATE), 2);
  ASSERT_EQ(surface_.handed.size(), 1u);
  EXPECT_TRUE(surface_.failures.empty());

  // A late answer from before a load's end counts for nothing.
  collect({"main"});
  tick_until_snapshot();
  capture_.loaded(PageLoadEnd::finished);
  surface_.answer(testing::product_page());
  EXPECT_EQ(surface_.handed.size(), 1u);
}

TEST_F(WebProductPhaseTest, AMainWebPageThatCannotBeReachedHandsThePrimaryOverAtOnce) {
  enter_phase();
  answer_state(state("working", Json{{"sku", testing::sku_answer({{"红色", MEDIA + "/sku-red.jpeg"}})}}));
  main_page_loads();
  capture_.loaded(PageLoadEnd::unreachable);
  ASSERT_EQ(surface_.handed.size(), 1u);
  EXPECT_EQ(surface_.handed[0]["accept_partial"], true);
  EXPECT_TRUE(surface_.handed[0]["payloads"].back().contains("sku"));
  EXPECT_TRUE(surface_.failures.empty());
  EXPECT_FALSE(capture_.web_product_phase());
}

TEST_F(WebProductPhaseTest, NoStateIsReadOffTheMainWebHostAndAPrimaryWithoutPayloadsGetsOnlyThePacket) {
  collect({"sku"});
  tick_until_snapshot();
  Json page = testing::product_page();
  surface_.answer(page);
  ASSERT_TRUE(capture_.web_product_phase());
  surface_.url_ = "https://haohuo.jinritemai.com/other";
  tick(150);
  EXPECT_EQ(surface_.count(STATE), 0);
  EXPECT_EQ(surface_.handed.size(), 1u);
  EXPECT_EQ(surface_.handed[0]["payloads"].size(), 3u);
}

TEST_F(WebProductPhaseTest, ContinueButtonResetsAndReadsAtOnce) {
  enter_phase();
  answer_state(state("not_ready"));
  EXPECT_EQ(fetches(), 1);
  capture_.manual_snapshot();
  EXPECT_EQ(surface_.count(RESET), 2);
  EXPECT_EQ(surface_.count(STATE), 2);
  EXPECT_EQ(surface_.count(SNAPSHOT), 1);
  surface_.answer(state("not_ready"));
  EXPECT_EQ(fetches(), 2);  // the wait was reset with the fetch
}

TEST_F(WebProductPhaseTest, InvalidProductIdEndsTheAttemptWithoutFetch) {
  Json page = testing::page_snapshot(
      Json::array({testing::response_packet("https://haohuo.jinritemai.com/api",
                                            testing::product_answer({MEDIA + "/m.jpeg"}, {}, "42"))}),
      "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=42");
  page["dom"]["productId"] = "42";
  enter_phase({"main", "sku"}, page);
  answer_state(state("not_ready", Json::object(), "42"));
  EXPECT_EQ(surface_.count(RESET), 1);
  EXPECT_EQ(std::count_if(surface_.scripts.begin(), surface_.scripts.end(),
                          [](const std::string& s) { return s.starts_with("fetch("); }),
            0);
}

TEST_F(WebProductPhaseTest, CancelFinishAndShutdownDropLateResults) {
  enter_phase();
  answer_state(state("not_ready"));
  tick(3);
  ASSERT_EQ(surface_.pending.size(), 1u);
  capture_.cancel();
  surface_.answer(state("done"));
  EXPECT_TRUE(surface_.handed.empty());
  EXPECT_FALSE(surface_.polling);

  // finish_collection keeps the generation: a result still out is ignored.
  collect({"main"});
  tick_until_snapshot();
  capture_.finish_collection();
  EXPECT_EQ(surface_.messages.back(), CAPTURE_FINISHED_MESSAGE);
  surface_.answer(testing::product_page());
  EXPECT_TRUE(surface_.handed.empty());

  collect({"main"});
  tick_until_snapshot();
  EXPECT_TRUE(capture_.dispose());
  EXPECT_FALSE(capture_.dispose());
  surface_.answer(testing::product_page());
  EXPECT_TRUE(surface_.handed.empty());
  tick(6);
  EXPECT_TRUE(surface_.pending.empty());
}

TEST_F(ProductCaptureTest, WaitingForCategoriesRelabelsTheButtonAndGoesOn) {
  collect({"main", "video"});
  capture_.waiting_for_categories("商品视频");
  EXPECT_EQ(surface_.caption, CAPTURE_TAKE_LOADED_CAPTION);
  EXPECT_EQ(surface_.messages.back(), "正在等待商品视频加载；加载结束后自动保存已有素材，未获取的类型会在结果中提示。");
  EXPECT_TRUE(capture_.collecting());
  capture_.fail("boom");
  EXPECT_EQ(surface_.messages.back(), "boom");
  EXPECT_EQ(surface_.failures, std::vector<std::string>{"boom"});
  EXPECT_FALSE(capture_.collecting());
}

}  // namespace
}  // namespace kovra
