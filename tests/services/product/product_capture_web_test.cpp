// The capture's web-product phase against the scripted surface: its fetch
// and state reads, the merged results it hands over once, sign-in, the time
// limit and late answers; and, on the real page documents' thread, that the
// UI thread only passes answers on.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/domain/text.h"
#include "app/product/product_extraction.h"
#include "app/services/product/product_capture.h"
#include "tests/services/product/product_capture_fixture.h"
#include "tests/support/event_waits.h"
#include "tests/support/page_work_probes.h"
#include "tests/support/product_pages.h"

namespace kovra::testing::product_tab {
namespace {

TEST_F(WebProductPhaseTest, FetchStartsAtOnceThenAtMostEveryTenSeconds) {
  // A monotonic clock's epoch is arbitrary: "never fetched" must not be a
  // time on it, or a clock reading below the retry interval never fetches.
  now_ = -100.0;
  enter_phase();
  tick(2);
  EXPECT_EQ(surface_.count(STATE), 0);  // every third tick only
  EXPECT_EQ(surface_.count(SNAPSHOT), 1);

  answer_state(state("not_ready"));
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

TEST_F(WebProductPhaseTest, AStateAnswerOverItsLimitIsDropped) {
  enter_phase();
  Json done = state("done", Json{{"padding", ""}});
  const std::size_t room = WEB_PRODUCT_STATE_LIMIT - text::code_point_count(json::write_compact(done));
  done["results"]["padding"] = std::string(room + 1, 'x');
  answer_state(done);
  EXPECT_TRUE(surface_.handed.empty());
  done["results"]["padding"] = std::string(room, 'x');
  answer_state(done);
  ASSERT_EQ(surface_.handed.size(), 1u);
  EXPECT_EQ(surface_.handed[0]["payloads"].back()["padding"].get_ref<const std::string&>().size(), room);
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
  surface_.settle();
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

// The packet of the web-product phase is shared for the hand-over as page
// work; a capture that ends while that work runs (cancelled, finished by
// the consumer, replaced by a new one, or the browser shutting down) hands
// nothing over when the work comes back. Without an end, the same work
// hands the snapshot over once.
TEST_F(WebProductPhaseTest, ACaptureEndedWhileThePacketIsSharedHandsNothingOver) {
  const std::pair<const char*, std::function<void(ProductCapture&)>> ends[] = {
      {"no end", [](ProductCapture&) {}},
      {"cancelled", [](ProductCapture& capture) { capture.cancel(); }},
      {"finished by the consumer", [](ProductCapture& capture) { capture.finish_collection(); }},
      {"failed", [](ProductCapture& capture) { capture.fail("failed"); }},
      {"replaced by a new capture", [](ProductCapture& capture) { capture.collect(PRODUCT_LINK, {"main"}); }},
      {"disposed", [](ProductCapture& capture) { capture.dispose(); }},
  };
  for (const auto& [name, end] : ends) {
    SCOPED_TRACE(name);
    surface_.read_at_once = true;
    surface_.handed.clear();
    enter_phase();
    surface_.read_at_once = false;
    answer_state(state("done", Json{{"sku", testing::sku_answer({{"红色", MEDIA + "/sku-red.jpeg"}})}}));
    // The answer is read, its results merged, and then the packet's share
    // is the work that waits: the phase has handed its snapshot on to it.
    for (int jobs = 0; capture_.web_product_phase() && !surface_.pages.waiting.empty() && jobs < 10; ++jobs) {
      surface_.pages.run_oldest();
    }
    ASSERT_FALSE(capture_.web_product_phase()) << "the phase never came to its hand-over";
    ASSERT_EQ(surface_.pages.waiting.size(), 1u) << "no share of the packet waits";
    EXPECT_TRUE(surface_.handed.empty());

    end(capture_);
    surface_.pages.finish();
    EXPECT_EQ(surface_.handed.size(), std::string(name) == "no end" ? 1u : 0u);
    capture_.cancel();
  }
}

// On the real page documents' thread: every answer goes there as the engine
// handed it over, and the hand-over of the web-product phase shares its
// packet from there; while that work is held, the UI thread goes on
// handling its events and nothing is used before the work has come back.
TEST(ProductCaptureThreads, AnswersAreReadCheckedMergedAndSharedOffTheUiThread) {
  QObject context;
  testing::RecordingPageWork pages(&context);
  FakeSurface surface;
  surface.read_at_once = false;
  double now = 5.0;
  ThreadLog extracted;
  ProductCapture capture(
      surface, test_scripts(), [&now] { return now; }, pages,
      [&extracted](const Json& snapshot, const std::vector<std::string>& kinds) {
        extracted.add();
        return product::extract_product(snapshot, kinds);
      });
  const auto answer_next = [&](const std::string& script, const Json& value) {
    for (int i = 0; i < 20 && surface.pending.empty(); ++i) {
      now += 1.0;
      capture.poll();
    }
    ASSERT_FALSE(surface.pending.empty()) << "no " << script << " was asked for";
    ASSERT_EQ(surface.scripts.back(), script);
    surface.answer(value);
  };

  capture.collect(PRODUCT_LINK, {"main", "detail", "sku"});
  capture.navigation_started();
  pages.hold_next();
  answer_next(SNAPSHOT, testing::product_page());
  ASSERT_TRUE(pages.wait_until_held()) << "the snapshot's reading never started";
  bool handled = false;
  QMetaObject::invokeMethod(
      &context, [&handled] { handled = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(testing::process_until([&] { return handled; })) << "the UI thread handled no event while the reading was held";
  EXPECT_FALSE(capture.web_product_phase());
  EXPECT_EQ(pages.finished(), 0);
  pages.release();
  ASSERT_TRUE(testing::process_until([&] { return capture.web_product_phase(); }))
      << "the snapshot without SKU data never started the web-product phase";

  capture.navigation_started();  // the main web page
  const Json sku = testing::sku_answer({{"红色", MEDIA + "/sku-red.jpeg"}});
  answer_next(STATE, state("not_ready", Json{{"sku", sku}}));
  ASSERT_TRUE(testing::process_until([&] { return surface.count("fetch(" + PRODUCT_ID + ")") == 1; }))
      << "the first state answer never started the fetch";
  answer_next(STATE, state("done"));
  ASSERT_TRUE(testing::process_until([&] { return !surface.handed.empty(); })) << "the phase never handed its snapshot over";
  EXPECT_EQ(surface.handed[0]["payloads"].back(),
            (Json{{"__kovraWebProduct", true}, {"product_id", PRODUCT_ID}, {"sku", sku}}));

  // Reading and checking the snapshot, the phase's start, two state answers
  // and the merge of each, and the shared packet: all of it on the
  // documents' thread.
  ASSERT_TRUE(testing::process_until([&] { return pages.finished() == pages.given(); }))
      << "the page work never all came back";
  EXPECT_EQ(pages.given(), 7);
  for (const std::string& thread : pages.threads()) EXPECT_EQ(thread, "product-pages");
  // The check before the web-product phase is the engine's extraction.
  EXPECT_EQ(extracted.names(), std::vector<std::string>{"product-pages"});
}

}  // namespace
}  // namespace kovra::testing::product_tab
