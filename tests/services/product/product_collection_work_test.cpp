// The product collection controller's work that runs off the UI thread:
// the history read and the check of each snapshot. On the real page
// documents' thread, the UI thread only passes them on and handles its
// events while the work is held; by hand, what happens before the history
// has come keeps to the history's rules, a check that comes back after its
// task's turn ended changes nothing, and a cancel takes back the notice of
// a capture that no longer runs.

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

Json stored_task(const std::string& id, const std::string& status) {
  return Json{{"id", id},         {"source", PRODUCT_LINK}, {"title", "旧商品"},
              {"status", status}, {"save_dir", "/s"},       {"kinds", Json::array({"main"})}};
}

// The history is read on the page documents' thread. While that read is
// held the UI thread handles its events and the tab works from an empty
// list; only writing waits, and the close with it. Once the history has
// come, its tasks go first and the save that waited writes both.
TEST_F(ProductCollectionControllerTest, TheHistoryIsReadOffTheUiThreadAndWhatWaitedIsWrittenAfterIt) {
  write_product_history(history_, {stored_task("old", "completed")});
  const std::string before = read_file(history_);
  recording_ = std::make_shared<testing::RecordingPageWork>(&context_);
  recording_->hold_next();
  controller();
  ASSERT_TRUE(recording_->wait_until_held()) << "the history's read never started";
  bool handled = false;
  QMetaObject::invokeMethod(
      &context_, [&handled] { handled = true; }, Qt::QueuedConnection);
  run_until([&] { return handled; }, "a queued event while the history's read was held");
  EXPECT_FALSE(controller().history_read());
  EXPECT_TRUE(view_.tasks.empty());
  EXPECT_TRUE(view_.notices.empty());

  controller().start();
  EXPECT_EQ(statuses(), std::vector<std::string>{"collecting"});
  controller().cancel();
  EXPECT_EQ(statuses(), std::vector<std::string>{"cancelled"});
  EXPECT_FALSE(controller().close()) << "this run's task is not written yet";
  EXPECT_EQ(read_file(history_), before);

  recording_->release();
  run_until([&] { return controller().history_read(); }, "the history to be read");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"completed", "cancelled"}));
  const Json saved = history()["tasks"];
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0]["id"], "old");
  EXPECT_EQ(saved[1]["id"], "task1");
  EXPECT_EQ(saved[1]["status"], "cancelled");
  EXPECT_TRUE(controller().close());
  EXPECT_EQ(recording_->threads(), std::vector<std::string>{"product-pages"});
  EXPECT_EQ(history_read_on_.names(), std::vector<std::string>{"product-pages"});
}

TEST_F(ProductCollectionControllerTest, WhatHappensBeforeTheHistoryComesKeepsToTheHistorysRules) {
  struct Case {
    const char* what;
    std::string file;  // "" for none
    std::function<void()> meanwhile;
    std::vector<std::string> statuses;  // once the history has come
    std::vector<std::string> notices;   // the last ones shown
  };
  const std::string old = json::write_indented(Json{{"version", 1}, {"tasks", {stored_task("old", "failed")}}}, 2);
  const std::string unreadable = R"({"version": 2, "tasks": []})";
  const std::vector<Case> cases{
      {"nothing done meanwhile", old, [] {}, {"failed"}, {}},
      {"records cleared meanwhile",
       old,
       [this] {
         controller().start();
         controller().cancel();
         controller().clear_history();
       },
       {},
       {PRODUCT_HISTORY_CLEARED_MESSAGE}},
      {"a batch cancelled over an unreadable file",
       unreadable,
       [this] {
         controller().start();
         controller().cancel();
       },
       {"cancelled"},
       {PRODUCT_HISTORY_READ_FAILED_MESSAGE}},
      {"a batch over no file",
       "",
       [this] {
         controller().start();
         controller().cancel();
       },
       {"cancelled"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller_.reset();
    view_ = FakeView();
    view_.output = folder_.path() / "saved";
    view_.input = PRODUCT_LINK;
    ids_ = 0;
    fs::remove_all(history_.parent_path());
    if (!c.file.empty()) {
      fs::create_directories(history_.parent_path());
      std::ofstream(history_, std::ios::binary) << c.file;
    }
    read_history_at_once_ = false;
    controller();
    c.meanwhile();
    pages_->finish();
    EXPECT_TRUE(controller().history_read());
    EXPECT_EQ(statuses(), c.statuses);
    if (!c.notices.empty()) {
      EXPECT_EQ(view_.notices.back(), c.notices.back());
    }
    if (c.file == unreadable) {
      EXPECT_EQ(read_file(history_), unreadable) << "an unreadable file is never written";
    } else if (fs::exists(history_)) {
      const Json file = history();
      std::vector<std::string> saved;
      for (const Json& task : file["tasks"]) saved.push_back(task["status"]);
      EXPECT_EQ(saved, c.statuses);
    }
    EXPECT_TRUE(controller().close());
  }
}

// A snapshot is checked on the page documents' thread. While the check is
// held the UI thread handles its events, and a cancel acts at once; the
// check that comes back afterwards is dropped.
TEST_F(ProductCollectionControllerTest, SnapshotsAreCheckedOffTheUiThreadAndACancelMeanwhileDropsTheCheck) {
  recording_ = std::make_shared<testing::RecordingPageWork>(&context_);
  controller();
  run_until([&] { return controller().history_read(); }, "the history to be read");
  Json page = testing::product_page();
  page["accept_partial"] = true;
  controller().start();
  recording_->hold_next();
  give(page);
  ASSERT_TRUE(recording_->wait_until_held()) << "the snapshot's check never started";
  bool handled = false;
  QMetaObject::invokeMethod(
      &context_, [&handled] { handled = true; }, Qt::QueuedConnection);
  run_until([&] { return handled; }, "a queued event while the snapshot's check was held");
  EXPECT_EQ(status(0), "collecting");
  controller().cancel();
  EXPECT_EQ(status(0), "cancelled");
  const std::vector<std::string> notices = view_.notices;
  const std::vector<std::string> calls = browser_.calls;

  recording_->release();
  run_until([&] { return recording_->finished() == recording_->given(); }, "the held check to come back");
  EXPECT_EQ(status(0), "cancelled");
  EXPECT_EQ(view_.notices, notices);
  EXPECT_EQ(browser_.calls, calls);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(recording_->threads(), (std::vector<std::string>{"product-pages", "product-pages"}));
  EXPECT_EQ(extracted_.names(), std::vector<std::string>{"product-pages"});

  // A snapshot of the same task's next run is checked and taken there too.
  view_.selected = "task1";
  controller().retry();
  give(page);
  run_until([&] { return status(0) == "completed"; }, "the retried task's download");
  EXPECT_EQ(recording_->threads().size(), 3u);
  for (const std::string& thread : recording_->threads()) EXPECT_EQ(thread, "product-pages");
  EXPECT_EQ(extracted_.names(), (std::vector<std::string>{"product-pages", "product-pages"}));
}

// Whatever ends the turn of the task a snapshot was handed over for, before
// its check comes back, drops the check: no download, no notice, no change.
TEST_F(ProductCollectionControllerTest, ACheckThatComesBackAfterItsTurnEndedChangesNothing) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::vector<std::string> statuses;
  };
  const std::vector<Case> cases{
      {"cancel", [this] { controller().cancel(); }, {"cancelled", "cancelled"}},
      {"cancel, then the same task retried",
       [this] {
         controller().cancel();
         view_.selected = "task1";
         controller().retry();
       },
       {"collecting", "cancelled"}},
      {"the capture failed", [this] { events_.failed("未读取到所选商品素材。"); }, {"failed", "queued"}},
      {"the tab closed", [this] { EXPECT_TRUE(controller().close()); }, {"cancelled", "cancelled"}},
  };
  Json page = testing::product_page();
  page["accept_partial"] = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    controller_.reset();
    view_ = FakeView();
    view_.output = folder_.path() / "saved";
    view_.input = PRODUCT_LINK + "\n" + LINK_2;
    browser_.calls.clear();
    ids_ = 0;
    fs::remove_all(history_.parent_path());
    controller().start();
    give(page);
    ASSERT_EQ(pages_->waiting.size(), 1u);
    c.meanwhile();
    const std::vector<std::string> notices = view_.notices;
    const std::vector<std::string> calls = browser_.calls;
    pages_->finish();
    EXPECT_EQ(statuses(), c.statuses);
    EXPECT_EQ(view_.notices, notices);
    EXPECT_EQ(browser_.calls, calls);
    EXPECT_TRUE(calls_.empty());
    run_pending();
  }
}

// A notice that told how the capture went no longer holds once it is
// cancelled: the cancel takes it back, and shows nothing of its own.
TEST_F(ProductCollectionControllerTest, CancelTakesBackAWaitingNoticeAndShowsNoneOfItsOwn) {
  view_.kinds = {"main", "video"};
  Json other = testing::product_page();
  other["payloads"][0]["data"]["promotion_h5"]["basic_info_data"]["product_id"] = "3600000000009";
  other["payloads"].erase(1);
  const std::string waiting = "正在等待商品视频加载，随后自动保存已获取素材";
  struct Case {
    const char* what;
    std::function<void()> shown;
    std::string notice;
  };
  const std::vector<Case> cases{
      {"page data not ready", [this, &other] { hand_over(other); }, PRODUCT_WAITING_FOR_PAGE_MESSAGE},
      {"kinds still loading", [this] { hand_over(testing::product_page()); }, waiting},
      {"the browser's word on the capture", [this] { events_.status(CAPTURE_INTERACTION_MESSAGE); },
       CAPTURE_INTERACTION_MESSAGE},
  };
  controller().start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_.selected = "task1";
    controller().retry();
    c.shown();
    ASSERT_EQ(view_.notices.back(), c.notice);
    const std::size_t shown = view_.notices.size();
    controller().cancel();
    EXPECT_EQ(status(0), "cancelled");
    EXPECT_EQ(view_.notices.size(), shown + 1);
    EXPECT_EQ(view_.notices.back(), "");
  }

  // A notice of another kind stands: the browser's word while nothing is
  // collected.
  const std::string sign_in = "请完成抖音登录，再回主窗口粘贴商品链接开始采集。";
  events_.status(sign_in);
  controller().cancel();
  EXPECT_EQ(view_.notices.back(), sign_in);
}

}  // namespace
}  // namespace kovra::testing::product_tab
