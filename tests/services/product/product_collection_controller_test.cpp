// The product collection controller with a scripted page, capture browser
// and download, and page work run by hand: validation, the one-at-a-time
// queue, the capture hand-over, the download's end, cancel, retry, close and
// the history file.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/product/product_errors.h"
#include "app/product/product_links.h"
#include "app/services/product/product_capture.h"
#include "app/services/product/product_collection_controller.h"
#include "app/services/product/product_collection_history.h"
#include "tests/services/product/product_collection_fixture.h"
#include "tests/support/product_pages.h"

namespace kovra::testing::product_tab {
namespace {

namespace fs = std::filesystem;

// Each case is built to fail only at its own check, in the order the name gives. The first has no
// valid link and also no kinds or output, yet gets the link notice. The third has a link but
// neither kinds nor output, yet gets the kinds notice. Each refusal must leave no task, no busy
// flag, no history file and no browser behind.
TEST_F(ProductCollectionControllerTest, StartChecksLinksThenKindsThenSaveLocationAndChangesNothingOnRefusal) {
  // The ids run from 3600000000000 to 3600000000100, so there are 101 distinct valid links, one
  // per line. That number draws the too-many-links notice rather than the no-link one.
  std::string many;
  for (int i = 0; i < 101; ++i)
    many += "https://haohuo.jinritemai.com/ecommerce/trade/detail/index.html?id=" + std::to_string(3600000000000 + i) +
            "\n";
  fs::create_directories(folder_.path() / "file");
  // "blocked" is a regular file, so neither it nor a path beneath it can serve as a save
  // directory. Both cases expect the save-location notice.
  std::ofstream(folder_.path() / "blocked") << "x";
  // Each case carries the input text, the chosen kinds, the save location and the notice expected
  // back.
  const struct {
    std::string input;
    std::vector<std::string> kinds;
    fs::path output;
    std::string notice;
  } cases[] = {
      {"no link here 3600000000001", {}, "", product::NO_VALID_LINK_MESSAGE},
      {many, {"main"}, folder_.path(), product::TOO_MANY_LINKS_MESSAGE},
      {PRODUCT_LINK, {}, "", PRODUCT_NO_KIND_MESSAGE},
      {PRODUCT_LINK, {"main"}, "", PRODUCT_OUTPUT_MISSING_MESSAGE},
      {PRODUCT_LINK, {"main"}, folder_.path() / "blocked", PRODUCT_SAVE_DIR_UNAVAILABLE_MESSAGE},
      {PRODUCT_LINK, {"main"}, folder_.path() / "blocked" / "below", PRODUCT_SAVE_DIR_UNAVAILABLE_MESSAGE},
  };
  for (const auto& refused : cases) {
    view_.input = refused.input;
    view_.kinds = refused.kinds;
    view_.output = refused.output;
    // Every case goes through the same view fields, so each iteration overwrites all three inputs
    // before start.
    controller().start();
    EXPECT_EQ(view_.notices.back(), refused.notice);
    EXPECT_TRUE(controller().tasks().empty());
    EXPECT_FALSE(view_.busy);
  }
  // The checks run on the history file and the browser counter after all six refusals, so none of
  // them may have saved or built anything.
  EXPECT_FALSE(fs::exists(history_));
  EXPECT_EQ(browsers_built_, 0);
}

// The save location is resolved through a symlink and a "..", and the typed text carries
// duplicates and surrounding prose.
TEST_F(ProductCollectionControllerTest, StartQueuesOneTaskPerLinkAndCollectsTheFirst) {
  fs::create_directories(folder_.path() / "real");
  fs::create_directory_symlink(folder_.path() / "real", folder_.path() / "link");
  // The path goes through the symlink, a component "new", then ".." and "shop". The expected
  // save_dir below is canonical(real)/shop, and that directory must exist after start.
  view_.output = folder_.path() / "link" / "new" / ".." / "shop";
  // The text holds four link occurrences with Chinese prose and punctuation around them, but the
  // first link appears twice. The three tasks expected show that the duplicate is dropped and
  // first-seen order is kept.
  view_.input = "看看 " + PRODUCT_LINK + "。\n" + LINK_2 + "\n" + PRODUCT_LINK + " " + LINK_3;
  view_.kinds = {"main", "sku"};
  view_.zip = true;
  controller().start();

  ASSERT_EQ(view_.tasks.size(), 3u);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"collecting", "queued", "queued"}));
  const fs::path canonical = fs::canonical(folder_.path() / "real") / "shop";
  EXPECT_TRUE(fs::is_directory(canonical));
  // A queued task records its save_dir at once but has an empty output_dir, which is only filled
  // once a download names its folder.
  EXPECT_EQ(task(1), json::parse_strict(R"({"id": "task2", "source": ")" + LINK_2 +
                                        R"(", "title": "商品 2", "status": "queued", "progress": 0,
                                            "message": "等待采集", "output_dir": "", "save_dir": ")" +
                                        canonical.string() + R"(", "kinds": ["main", "sku"], "zip": true})"));
  EXPECT_EQ(task(0)["message"], "正在后台读取商品，如需登录或验证将自动弹窗");
  EXPECT_TRUE(view_.busy);
  // The capture browser's profile lives under state/product-browser in the fixture folder.
  EXPECT_EQ(profile_, folder_.path() / "state" / "product-browser");
  // Only the first link is collected; the other two wait as queued rows.
  EXPECT_EQ(browser_.calls, std::vector<std::string>{"collect " + PRODUCT_LINK});
  EXPECT_EQ(browser_.collected_kinds, (std::vector<std::string>{"main", "sku"}));
  // The history file is written at start, with the first row already marked collecting.
  EXPECT_EQ(history()["tasks"][0]["status"], "collecting");

  // While busy, start does nothing and says nothing.
  const std::size_t notices = view_.notices.size();
  // A second start while busy must neither add rows nor push a notice.
  controller().start();
  EXPECT_EQ(view_.tasks.size(), 3u);
  EXPECT_EQ(view_.notices.size(), notices);
}

TEST_F(ProductCollectionControllerTest, ABatchRunsOneTaskAtATimeToItsEnd) {
  view_.input = PRODUCT_LINK + "\n" + LINK_2;
  view_.zip = true;
  controller().start();
  Json page = testing::product_page();
  // The snapshot's address differs from the typed link. The download's source_url checked below is
  // this address, not the link.
  page["url"] = PRODUCT_LINK + "&from=page";
  // With hold_ set, the fake download stops at gate_ until it is opened, so the downloading state
  // can be inspected.
  hold_ = true;
  hand_over(page);

  // The browser is told to finish as soon as an accepted snapshot is handed over, before the
  // download ends.
  EXPECT_EQ(browser_.calls.back(), "finish");
  EXPECT_EQ(status(0), "downloading");
  EXPECT_EQ(task(0)["title"], testing::PRODUCT_TITLE);
  EXPECT_EQ(task(0)["message"], "正在保存商品素材");
  EXPECT_EQ(task(0)["missing_kinds"], Json::array());
  EXPECT_EQ(task(0)["asset_count"], 3);
  EXPECT_EQ(task(0)["review_count"], 0);
  EXPECT_EQ(history()["tasks"][0]["status"], "downloading");

  gate_.wait_until_arrived();
  // Progress shown while the download is held is not written to the history, which still holds 0.
  run_until([&] { return task(0)["progress"] == 100; });
  EXPECT_EQ(task(0)["message"], "已处理 1/2 个素材");
  EXPECT_EQ(history()["tasks"][0]["progress"], 0);  // progress is not saved

  // A snapshot while the download runs changes nothing.
  hand_over(page);
  // Only one download call exists, so a snapshot during a download is ignored.
  EXPECT_EQ(calls_.size(), 1u);

  gate_.open();
  run_until([&] { return status(0) == "completed"; });
  EXPECT_EQ(task(0)["message"], "已保存 3 个商品素材");
  EXPECT_EQ(task(0)["progress"], 100);
  // The finished folder is the save location joined with the product title.
  EXPECT_EQ(task(0)["output_dir"], (view_.output / testing::PRODUCT_TITLE).string());
  EXPECT_EQ(history()["tasks"][0]["status"], "completed");
  // The next task starts from the event loop, after the handler.
  EXPECT_TRUE(view_.rendered({"completed", "queued"}));
  // The second task starts only once the event loop runs, which is why run_until is needed.
  run_until([&] { return status(1) == "collecting"; });
  EXPECT_EQ(browser_.calls.back(), "collect " + LINK_2);

  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].source_url, PRODUCT_LINK + "&from=page");
  EXPECT_EQ(calls_[0].output, view_.output);
  EXPECT_TRUE(calls_[0].zip);
  // The download gets the browser's cookies, here the single sid cookie.
  ASSERT_EQ(calls_[0].cookies.size(), 1u);
  EXPECT_EQ(calls_[0].cookies[0].name, "sid");
  // The download runs on its own thread, whose name starts with product-download.
  EXPECT_TRUE(calls_[0].thread_name.startsWith(QStringLiteral("product-download")))
      << calls_[0].thread_name.toStdString();

  Json second = testing::product_page();
  second["url"] = LINK_2;
  // The second product gets its own id, and its second payload is dropped so it lacks detail.
  second["payloads"][0]["data"]["promotion_h5"]["basic_info_data"]["product_id"] = "3600000000002";
  second["payloads"].erase(1);
  // With the address erased, the download must fall back to the task's typed link.
  second.erase("url");
  // Changing the view's kinds now does not reach the queued task. That task kept the kinds it had
  // at start, so detail is still required.
  view_.kinds = {"main"};
  hold_ = false;
  hand_over(second);  // its kinds are main and detail: detail is missing
  EXPECT_EQ(task(1)["message"], "正在等待详情图加载，随后自动保存已获取素材");
  // The same snapshot flagged accept_partial is saved as it stands and ends partial.
  second["accept_partial"] = true;
  hand_over(second);
  run_until([&] { return status(1) == "partial"; });
  EXPECT_EQ(task(1)["message"], "已保存 2 个商品素材；未读取到：详情图");
  EXPECT_EQ(calls_[1].source_url, LINK_2);  // the snapshot had no address
  EXPECT_EQ(view_.notices.back(), PRODUCT_BATCH_DONE_MESSAGE);
  // After the last task the batch-done notice appears and the busy flag clears.
  EXPECT_FALSE(view_.busy);
}

TEST_F(ProductCollectionControllerTest, WaitsForMissingKindsWithoutSavingTheHistory) {
  view_.kinds = {"main", "sku", "video"};
  controller().start();
  // A copy of the history is kept so the test can show that waiting for kinds writes nothing.
  const std::string saved = read_file(history_);
  // The standard page lacks sku and video, so the row stays collecting.
  hand_over(testing::product_page());
  EXPECT_EQ(status(0), "collecting");
  const std::string waiting = "正在等待SKU 图、商品视频加载，随后自动保存已获取素材";
  EXPECT_EQ(task(0)["message"], waiting);
  EXPECT_EQ(view_.notices.back(), waiting);
  // The browser is given the display names of the missing kinds, joined with "、".
  EXPECT_EQ(browser_.calls.back(), "waiting SKU 图、商品视频");
  EXPECT_EQ(read_file(history_), saved);

  // Page data of another product, or of no shape at all: still waiting.
  Json other = testing::product_page();
  // The page is moved to another product id and stripped to one payload.
  other["payloads"][0]["data"]["promotion_h5"]["basic_info_data"]["product_id"] = "3600000000009";
  other["payloads"].erase(1);
  // A page for another product, a bare array, and payloads that are not an array all get the
  // waiting-for-page notice. None of them changes the row or its message.
  for (const Json& refused : {other, Json::array(), Json{{"payloads", "x"}}}) {
    hand_over(refused);
    EXPECT_EQ(view_.notices.back(), PRODUCT_WAITING_FOR_PAGE_MESSAGE);
    EXPECT_EQ(status(0), "collecting");
    EXPECT_EQ(task(0)["message"], waiting);
  }

  Json partial = testing::product_page();
  partial["accept_partial"] = true;
  hand_over(partial);
  // missing_kinds stores kind keys, while the message below lists their display names.
  EXPECT_EQ(task(0)["missing_kinds"], Json::parse(R"(["sku", "video"])"));
  run_until([&] { return status(0) == "partial"; });
  EXPECT_EQ(task(0)["message"], "已保存 2 个商品素材；未读取到：SKU 图、商品视频");
}

TEST_F(ProductCollectionControllerTest, ReviewsAloneCountAsTheReviewKind) {
  view_.kinds = {"review"};
  controller().start();
  std::vector<std::pair<std::string, std::vector<std::string>>> reviews;
  // Five reviews without images means no media assets at all.
  for (int i = 0; i < 5; ++i) reviews.emplace_back("好评 " + std::to_string(i), std::vector<std::string>{});
  // The only payload is a web-product packet with comments for the matching product id.
  Json page = testing::page_snapshot(Json::array({Json{{"__kovraWebProduct", true},
                                                       {"product_id", testing::PRODUCT_ID},
                                                       {"comments", testing::comments_answer(reviews)}}}));
  hand_over(page);
  run_until([&] { return status(0) == "completed"; });
  // Reviews alone satisfy the review kind, so the row completes with 0 assets rather than ending
  // partial.
  EXPECT_EQ(task(0)["message"], "已保存 0 个商品素材、5 条评价");
}

TEST_F(ProductCollectionControllerTest, DownloadFailuresKeepTheFolderTheyName) {
  view_.input = PRODUCT_LINK + "\n" + LINK_2;
  controller().start();
  // A ProductError can carry an output folder, and the row keeps both its text and that folder.
  product::ProductError refused("1 个素材下载失败，已保留 2 个文件：/x");
  refused.set_output_dir(view_.output / "kept");
  // The fake download throws whatever failure_ holds.
  failure_ = std::make_exception_ptr(refused);
  hand_over(testing::product_page());
  run_until([&] { return status(0) == "failed"; });
  EXPECT_EQ(task(0)["message"], "1 个素材下载失败，已保留 2 个文件：/x");
  EXPECT_EQ(task(0)["output_dir"], (view_.output / "kept").string());
  EXPECT_EQ(task(0)["progress"], 0);  // the last progress step reported -5
  // A failed download does not stop the batch; the next task still starts.
  run_until([&] { return status(1) == "collecting"; });

  // A plain exception's text is not shown. The row gets the generic save-failed message and no
  // folder.
  failure_ = std::make_exception_ptr(std::runtime_error("disk full"));
  Json second = testing::product_page();
  second["payloads"][0]["data"]["promotion_h5"]["basic_info_data"]["product_id"] = "3600000000002";
  second["payloads"].erase(1);
  second["url"] = LINK_2;
  second["accept_partial"] = true;
  hand_over(second);
  run_until([&] { return status(1) == "failed"; });
  EXPECT_EQ(task(1)["message"], PRODUCT_SAVE_FAILED_MESSAGE);
  EXPECT_EQ(task(1)["output_dir"], "");
  // The batch-done notice appears even when every task failed.
  EXPECT_EQ(view_.notices.back(), PRODUCT_BATCH_DONE_MESSAGE);
}

TEST_F(ProductCollectionControllerTest, CancelDuringTheDownloadStopsTheBatch) {
  view_.input = PRODUCT_LINK + "\n" + LINK_2 + "\n" + LINK_3;
  controller().start();
  hold_ = true;
  hand_over(testing::product_page());
  gate_.wait_until_arrived();
  // The test cancels while the download is parked at the gate.
  controller().cancel();
  // The running row waits as cancelling, while queued rows are cancelled at once.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"cancelling", "cancelled", "cancelled"}));
  EXPECT_EQ(task(0)["message"], "正在停止保存…");
  EXPECT_EQ(task(1)["message"], "已停止，可重试");
  // The tab stays busy until the download thread returns.
  EXPECT_TRUE(view_.busy);
  controller().start();
  // Neither start nor retry changes anything while a stop is pending.
  controller().retry();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"cancelling", "cancelled", "cancelled"}));

  gate_.open();
  run_until([&] { return status(0) == "cancelled"; });
  EXPECT_EQ(task(0)["message"], "已停止，可选择任务重试");
  // The stopped row keeps the folder its stopped download reported.
  EXPECT_EQ(task(0)["output_dir"], (view_.output / "kept").string());
  EXPECT_EQ(view_.notices.back(), PRODUCT_BATCH_STOPPED_MESSAGE);
  EXPECT_FALSE(view_.busy);
  // Running the pending work shows that nothing was scheduled to start the next task.
  run_pending();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"cancelled", "cancelled", "cancelled"}));
}

TEST_F(ProductCollectionControllerTest, ADownloadThatEndsBeforeSeeingTheStopStillCompletes) {
  view_.input = PRODUCT_LINK + "\n" + LINK_2;
  // With respect_cancel_ off, the fake download runs to its end despite the stop.
  respect_cancel_ = false;
  hold_ = true;
  controller().start();
  hand_over(testing::product_page());
  gate_.wait_until_arrived();
  controller().cancel();
  gate_.open();
  // A download that ends normally is recorded as completed even after cancel, though the notice
  // still says stopped.
  run_until([&] { return status(0) == "completed"; });
  EXPECT_EQ(view_.notices.back(), PRODUCT_BATCH_STOPPED_MESSAGE);
  run_pending();
  // The queued task stays cancelled; nothing resumes the batch.
  EXPECT_EQ(status(1), "cancelled");
}

TEST_F(ProductCollectionControllerTest, CancelWhileCapturingEndsEverythingQuietly) {
  view_.input = PRODUCT_LINK + "\n" + LINK_2 + "\n" + LINK_3;
  controller().start();
  const std::size_t notices = view_.notices.size();
  // Cancel during capture ends every row at once, with no download to wait for.
  controller().cancel();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"cancelled", "cancelled", "cancelled"}));
  for (const Json& shown : view_.tasks) EXPECT_EQ(shown["message"], "已停止，可重试");
  EXPECT_EQ(browser_.calls.back(), "cancel");
  EXPECT_FALSE(view_.busy);
  // No notice is added for this quiet stop.
  EXPECT_EQ(view_.notices.size(), notices);
  EXPECT_EQ(history()["tasks"][2]["status"], "cancelled");

  // A late snapshot or failure of the cancelled capture changes nothing.
  hand_over(testing::product_page());
  // A late failure event from the cancelled capture is ignored, as is the late snapshot before it.
  events_.failed("late");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(statuses(), (std::vector<std::string>{"cancelled", "cancelled", "cancelled"}));
}

TEST_F(ProductCollectionControllerTest, BrowserFailuresFailTheTaskAndTheNextStartsFromTheEventLoop) {
  view_.input = PRODUCT_LINK + "\n" + LINK_2 + "\n" + LINK_3;
  controller().start();
  // The browser will refuse the next collect call itself, inside collect.
  browser_.refuse_next_collect = true;
  // The failure event fails the current row and shows its text as the notice.
  events_.failed("未读取到所选商品素材。请确认商品可访问，完成登录或验证后重试。");
  // The next task waits for the event loop.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"failed", "queued", "queued"}));
  EXPECT_EQ(view_.notices.back(), "未读取到所选商品素材。请确认商品可访问，完成登录或验证后重试。");
  // The second is refused by the browser within collect.
  run_until([&] { return status(2) == "collecting"; });
  EXPECT_EQ(task(1)["message"], "商品链接不受支持，请粘贴抖音商品分享链接。");
  EXPECT_TRUE(view_.rendered({"failed", "failed", "queued"}));

  // Failures while nothing is captured, or while a download runs, change nothing.
  hold_ = true;
  Json third = testing::product_page();
  third["url"] = LINK_3;
  third["accept_partial"] = true;
  hand_over(third);
  gate_.wait_until_arrived();
  // A browser failure during the download leaves the downloading row alone.
  events_.failed("crashed");
  EXPECT_EQ(status(2), "downloading");
  gate_.open();
  run_until([&] { return !view_.busy; });
  // Once idle, a failure event changes nothing either.
  events_.failed("crashed");
  EXPECT_EQ(status(2), "completed");
}

TEST_F(ProductCollectionControllerTest, AProductPageThatCannotBeReachedFailsItsRowAtOnce) {
  // Offline: the page's load fails while the tab still says it collects.
  capturing_ = true;
  view_.input = PRODUCT_LINK + "\n" + LINK_3;
  controller().start();
  ASSERT_NE(capturing_browser_, nullptr);
  // One tick shows the row still collecting before the load ends.
  capturing_browser_->tick();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"collecting", "queued"}));

  // An unreachable load fails the row immediately, without waiting for the time limit.
  capturing_browser_->capture().loaded(PageLoadEnd::unreachable);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"failed", "queued"}));
  EXPECT_EQ(task(0)["message"], CAPTURE_UNREACHABLE_MESSAGE);
  EXPECT_EQ(view_.notices.back(), CAPTURE_UNREACHABLE_MESSAGE);
  EXPECT_EQ(history()["tasks"][0]["status"], "failed");
  // Every text the tab showed names only what the tab offers.
  for (const std::string& notice : view_.notices) {
    EXPECT_EQ(notice.find(CAPTURE_CONTINUE_CAPTION), std::string::npos) << notice;
  }

  // The next product's turn comes from the event loop, and a page that
  // answers with an error keeps it waiting.
  run_pending();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"failed", "collecting"}));
  // An error answer from the page only shows its notice, and the row keeps collecting.
  capturing_browser_->capture().loaded(PageLoadEnd::error_answer);
  EXPECT_EQ(status(1), "collecting");
  EXPECT_EQ(view_.notices.back(), CAPTURE_ERROR_PAGE_MESSAGE);
}

TEST_F(ProductCollectionControllerTest, ABrowserThatCannotBeBuiltFailsTheTask) {
  browser_fails_ = true;
  view_.input = PRODUCT_LINK + "\n" + LINK_2;
  controller().start();
  // A browser that cannot be built fails the row at start.
  EXPECT_EQ(status(0), "failed");
  EXPECT_EQ(task(0)["message"], PRODUCT_BROWSER_START_FAILED_MESSAGE);
  browser_fails_ = false;
  // With the flag cleared, the next task builds a browser and collects.
  run_pending();
  EXPECT_EQ(status(1), "collecting");

  controller().cancel();
  browser_fails_ = true;
  // The controller is rebuilt so that login must build a browser again, and that build fails.
  controller_.reset();
  controller().login();
  EXPECT_EQ(view_.notices.back(), PRODUCT_LOGIN_BROWSER_FAILED_MESSAGE);
}

TEST_F(ProductCollectionControllerTest, LoginShowsTheCaptureOrOpensTheSignInPage) {
  // When idle, login opens the sign-in page.
  controller().login();
  EXPECT_EQ(browser_.calls, std::vector<std::string>{"login"});
  controller().start();
  controller().login();
  // During a capture, login shows the capture window instead, reusing the one browser.
  EXPECT_EQ(browser_.calls.back(), "show");
  EXPECT_EQ(browsers_built_, 1);
  // Status events from the browser appear as notices.
  events_.status("正在后台读取商品");
  EXPECT_EQ(view_.notices.back(), "正在后台读取商品");
}

TEST_F(ProductCollectionControllerTest, RetryTakesFailedCancelledOrPartialTasksOnly) {
  view_.input = PRODUCT_LINK + "\n" + LINK_2;
  controller().start();
  controller().cancel();
  Json completed = task(0);
  // Both no selection and an id with no matching row draw the select notice.
  for (const std::optional<std::string>& selected :
       {std::optional<std::string>(), std::optional<std::string>("none")}) {
    view_.selected = selected;
    controller().retry();
    EXPECT_EQ(view_.notices.back(), PRODUCT_RETRY_SELECT_MESSAGE);
  }

  // Run the first to a partial end, then retry it.
  view_.selected = "task1";
  // A cancelled row restarts collecting on retry.
  controller().retry();
  EXPECT_EQ(status(0), "collecting");
  EXPECT_EQ(browser_.calls.back(), "collect " + PRODUCT_LINK);
  // This partial end leaves detail missing, as the retried row's missing_kinds shows below.
  Json partial = testing::product_page(false);
  partial["accept_partial"] = true;
  hand_over(partial);
  run_until([&] { return status(0) == "partial"; });
  view_.selected = "task1";
  // Retrying a partial row resets progress but keeps its title and missing kinds.
  controller().retry();
  EXPECT_EQ(status(0), "collecting");
  EXPECT_EQ(task(0)["progress"], 0);
  EXPECT_EQ(task(0)["title"], testing::PRODUCT_TITLE);
  EXPECT_EQ(task(0)["missing_kinds"], Json::parse(R"(["detail"])"));
  hand_over(testing::product_page());
  run_until([&] { return status(0) == "completed"; });
  // A completed row cannot be retried; the selection is still task1.
  controller().retry();
  EXPECT_EQ(view_.notices.back(), PRODUCT_RETRY_SELECT_MESSAGE);
}

TEST_F(ProductCollectionControllerTest, RetryRefusesAStoredLinkTheEngineNoLongerTakes) {
  Json stored = json::parse_strict(R"({"id": "old", "source": "https://example.com/x", "title": "t",
      "status": "failed", "save_dir": "/s", "kinds": ["main"]})");
  // The stored row's source is not a product link.
  write_product_history(history_, {stored});
  controller();
  view_.selected = "old";
  controller().retry();
  EXPECT_EQ(view_.notices.back(), PRODUCT_RETRY_INVALID_LINK_MESSAGE);
  EXPECT_EQ(status(0), "failed");
  // The refused retry leaves the row failed and builds no browser.
  EXPECT_EQ(browsers_built_, 0);
}

TEST_F(ProductCollectionControllerTest, CloseRefusesWhileADownloadRunsAndThenShutsTheBrowserDown) {
  view_.input = PRODUCT_LINK + "\n" + LINK_2;
  controller().start();
  hold_ = true;
  hand_over(testing::product_page());
  gate_.wait_until_arrived();
  // Close refuses while a download runs, but it still stops the batch.
  EXPECT_FALSE(controller().close());
  EXPECT_EQ(status(0), "cancelling");
  EXPECT_EQ(status(1), "cancelled");
  EXPECT_FALSE(controller().close());
  controller().login();
  // Login and start are ignored while stopping; the last browser call is still cancel.
  controller().start();
  EXPECT_EQ(browser_.calls.back(), "cancel");

  gate_.open();
  run_until([&] { return !view_.busy; });
  EXPECT_EQ(status(0), "cancelled");
  // Once idle, close succeeds and shuts the browser down. A second close also succeeds without
  // another shutdown.
  EXPECT_TRUE(controller().close());
  EXPECT_TRUE(controller().closed());
  EXPECT_EQ(browser_.calls.back(), "shutdown");
  EXPECT_TRUE(controller().close());
  EXPECT_EQ(std::count(browser_.calls.begin(), browser_.calls.end(), "shutdown"), 1);
}

TEST_F(ProductCollectionControllerTest, CloseWhileIdleNeverBuildsABrowser) {
  EXPECT_TRUE(controller().close());
  EXPECT_EQ(browsers_built_, 0);
  // After close, login and start build nothing and add no rows.
  controller().login();
  controller().start();
  EXPECT_EQ(browsers_built_, 0);
  EXPECT_TRUE(controller().tasks().empty());
}

TEST_F(ProductCollectionControllerTest, CloseWhileCapturingCancelsAndShutsTheBrowserDown) {
  controller().start();
  EXPECT_TRUE(controller().close());
  EXPECT_EQ(status(0), "cancelled");
  // Closing during a capture cancels it before the shutdown.
  EXPECT_EQ(browser_.calls, (std::vector<std::string>{"collect " + PRODUCT_LINK, "cancel", "shutdown"}));
  // A scheduled next task finds the controller closed.
  run_pending();
  EXPECT_EQ(browsers_built_, 1);
}

TEST_F(ProductCollectionControllerTest, AnUnreadableHistoryIsNeverWritten) {
  fs::create_directories(history_.parent_path());
  // This content is rejected by the history reader, as the read-failed notice below shows.
  const std::string unreadable = R"({"version": 2, "tasks": [{"id": "x"}]})";
  std::ofstream(history_, std::ios::binary) << unreadable;
  controller();
  EXPECT_EQ(view_.notices, std::vector<std::string>{PRODUCT_HISTORY_READ_FAILED_MESSAGE});
  EXPECT_TRUE(view_.tasks.empty());

  controller().start();
  hand_over(testing::product_page());
  run_until([&] { return !view_.busy; });
  EXPECT_EQ(status(0), "completed");
  controller().clear_history();
  EXPECT_EQ(view_.notices.back(), PRODUCT_HISTORY_CLEARED_MESSAGE);
  EXPECT_TRUE(view_.tasks.empty());
  // The rejected file is never overwritten, neither by the run nor by clearing the history.
  EXPECT_EQ(read_file(history_), unreadable);
}

TEST_F(ProductCollectionControllerTest, AFailedSaveIsReportedAndTheNextSaveTriesAgain) {
  // A directory at the temporary file's path makes every save fail.
  fs::create_directories(folder_.path() / "state" / "product-collection.json.tmp");
  controller().start();
  // The save failure is reported, yet the task still runs.
  EXPECT_EQ(view_.notices.front(), PRODUCT_HISTORY_SAVE_FAILED_MESSAGE);
  EXPECT_EQ(status(0), "collecting");
  EXPECT_FALSE(fs::exists(history_));
  fs::remove(folder_.path() / "state" / "product-collection.json.tmp");
  // Once the path is freed, the next save, here on cancel, writes the file.
  controller().cancel();
  EXPECT_EQ(history()["tasks"][0]["status"], "cancelled");
}

TEST_F(ProductCollectionControllerTest, ClearHistoryOnlyWhenIdle) {
  view_.input = PRODUCT_LINK + "\n" + LINK_2;
  controller().start();
  const std::size_t notices = view_.notices.size();
  // Clearing while busy is ignored silently.
  controller().clear_history();
  EXPECT_EQ(view_.tasks.size(), 2u);
  EXPECT_EQ(view_.notices.size(), notices);
  controller().cancel();
  controller().clear_history();
  EXPECT_TRUE(view_.tasks.empty());
  EXPECT_EQ(history()["tasks"], Json::array());
  EXPECT_EQ(view_.notices.back(), PRODUCT_HISTORY_CLEARED_MESSAGE);
}

TEST_F(ProductCollectionControllerTest, OpensTheTasksFolderOrTheSaveLocation) {
  controller().start();
  controller().cancel();
  view_.selected = "task1";
  controller().open_output();  // save_dir: made when the task started
  EXPECT_EQ(opened_, std::vector<fs::path>{view_.output});

  view_.selected.reset();
  // A missing save location draws a notice and is not created.
  view_.output = folder_.path() / "absent";
  controller().open_output();
  EXPECT_EQ(view_.notices.back(), PRODUCT_FOLDER_UNAVAILABLE_MESSAGE);
  EXPECT_FALSE(fs::exists(view_.output));
  view_.output.clear();
  controller().open_output();
  EXPECT_EQ(view_.notices.back(), PRODUCT_NO_FOLDER_MESSAGE);

  view_.output = folder_.path() / "new" / "downloads";
  // Opening the download directory creates it when missing.
  controller().open_download_directory();
  EXPECT_TRUE(fs::is_directory(view_.output));
  EXPECT_EQ(opened_.back(), view_.output);
  // With open_answer_ false the opener refuses, which draws its own notice.
  open_answer_ = false;
  controller().open_download_directory();
  EXPECT_EQ(view_.notices.back(), PRODUCT_DOWNLOAD_DIR_REFUSED_MESSAGE);
  view_.output.clear();
  controller().open_download_directory();
  EXPECT_EQ(view_.notices.back(), PRODUCT_DOWNLOAD_DIR_UNAVAILABLE_MESSAGE);
}

TEST_F(ProductCollectionControllerTest, AHistoryOfAnInterruptedRunComesBackRetryable) {
  controller().start();
  hold_ = true;
  hand_over(testing::product_page());
  gate_.wait_until_arrived();
  // The program ends without closing (a crash): the file says "downloading".
  EXPECT_EQ(history()["tasks"][0]["status"], "downloading");
  // The gate opens so the download thread can end before the controller is destroyed without
  // close.
  gate_.open();
  controller_.reset();

  FakeView fresh;
  // A new controller with empty services reads the same history file.
  ProductCollectionController again(fresh, history_, ProductCollectionServices{});
  // The history is read later, not in the constructor, so the test waits for history_read.
  run_until([&] { return again.history_read(); }, "the history to be read");
  ASSERT_EQ(fresh.tasks.size(), 1u);
  // A row left downloading comes back cancelled, with the interrupted message and no notice.
  EXPECT_EQ(fresh.tasks[0]["status"], "cancelled");
  EXPECT_EQ(fresh.tasks[0]["message"], PRODUCT_HISTORY_INTERRUPTED_MESSAGE);
  EXPECT_TRUE(fresh.notices.empty());
}

}  // namespace
}  // namespace kovra::testing::product_tab
