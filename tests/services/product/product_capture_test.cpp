// The capture cycle against a scripted browser surface, page work run by
// hand and a hand-moved clock: the poll's schedule, snapshots and their
// results, answers still being read, sign-in and verification, and the time
// limit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/domain/text.h"
#include "app/services/product/product_capture.h"
#include "tests/services/product/product_capture_fixture.h"
#include "tests/support/product_pages.h"

namespace kovra::testing::product_tab {
namespace {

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

  // Over the length limit, even when it would parse; at the limit, read.
  Json big = testing::product_page();
  big["padding"] = "";
  const std::size_t room = SNAPSHOT_TEXT_LIMIT - text::code_point_count(json::write_compact(big));
  for (const std::size_t padding : {room + 1, room}) {
    tick_until_snapshot();
    big["padding"] = std::string(padding, 'x');
    surface_.answer(std::optional<std::string>(json::write_compact(big)));
  }
  ASSERT_EQ(surface_.handed.size(), 1u);
  EXPECT_EQ(surface_.handed[0]["padding"].get_ref<const std::string&>().size(), room);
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
  ASSERT_EQ(surface_.pages.waiting.size(), 1u);
  tick(6);
  EXPECT_EQ(surface_.count(SNAPSHOT), 1) << "the call counts as outstanding until its document is read";
  surface_.pages.finish();
  ASSERT_EQ(surface_.handed.size(), 1u);
  tick_until_snapshot();
  EXPECT_EQ(surface_.count(SNAPSHOT), 2);
  surface_.answer(testing::product_page());
  surface_.pages.finish();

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
    ASSERT_EQ(surface_.pages.waiting.size(), 1u);
    c.meanwhile();
    const std::vector<std::string> messages = surface_.messages;
    surface_.pages.finish();
    EXPECT_TRUE(surface_.handed.empty());
    EXPECT_EQ(surface_.messages, messages);
    EXPECT_EQ(surface_.polling, c.polls_on);
    if (!c.polls_on) continue;
    // The next snapshot follows the schedule, not the dropped one.
    capture_.navigation_started();
    tick_until_snapshot();
    surface_.answer(testing::product_page());
    surface_.pages.finish();
    EXPECT_EQ(surface_.handed.size(), 1u);
  }

  // A browser shut down meanwhile uses nothing either.
  collect({"main"});
  surface_.handed.clear();
  tick_until_snapshot();
  surface_.answer(testing::product_page());
  EXPECT_TRUE(capture_.dispose());
  surface_.pages.finish();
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
}  // namespace kovra::testing::product_tab
