// The product collection tab inside the window: its page over its
// controller, its files beside the task history, and the close that asks the
// product tool first and waits for its download. The capture browser and the
// download are fakes; the download can be held at a gate.

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <atomic>
#include <fstream>
#include <memory>

#include "app/product/product_download.h"
#include "app/product/product_errors.h"
#include "app/services/product/product_collection_history.h"
#include "app/storage/local_preferences.h"
#include "app/ui/download/material_input.h"
#include "app/ui/product/product_collection_page.h"
#include "tests/app/window_fixture.h"
#include "tests/support/event_waits.h"
#include "tests/support/gate.h"
#include "tests/support/product_pages.h"

namespace kovra::testing {
namespace {

namespace fs = std::filesystem;

class RecordingBrowser final : public ProductCaptureBrowser {
 public:
  explicit RecordingBrowser(std::vector<std::string>& calls) : calls_(calls) {}
  void login() override { calls_.push_back("login"); }
  void show() override { calls_.push_back("show"); }
  void collect(const std::string& url, const std::vector<std::string>&) override { calls_.push_back("collect " + url); }
  void waiting_for_categories(const std::string&) override { calls_.push_back("waiting"); }
  void finish_collection() override { calls_.push_back("finish"); }
  void cancel() override { calls_.push_back("cancel"); }
  void shutdown() override { calls_.push_back("shutdown"); }
  std::vector<product::BrowserCookie> cookies() const override { return {}; }

 private:
  std::vector<std::string>& calls_;
};

class ProductTabTest : public WindowTest {
 protected:
  fs::path state = history_path.parent_path();
  fs::path saved = folder.path() / "products";
  std::vector<std::string> browser_calls;
  fs::path profile;
  ProductCaptureEvents events;
  Gate gate;
  std::atomic<bool> download_saw_cancel{false};

  void SetUp() override {
    adjust_options = [this](MainWindowOptions& o) {
      o.product_services = [this] {
        return ProductCollectionServices{
            .make_browser = [this](const fs::path& folder_path,
                                   ProductCaptureEvents given) -> std::unique_ptr<ProductCaptureBrowser> {
              profile = folder_path;
              events = std::move(given);
              return std::make_unique<RecordingBrowser>(browser_calls);
            },
            .download = [this](const product::ProductSnapshot&, const fs::path& output,
                               const product::ProductDownloadArguments& arguments) -> fs::path {
              gate.pass();
              download_saw_cancel = arguments.cancel.is_set();
              if (download_saw_cancel) throw product::CollectionCancelled();
              return output;
            },
            .open_folder = [](const fs::path&) { return true; },
            .new_task_id = [] { return std::string("product-task"); },
        };
      };
    };
  }
  void TearDown() override {
    gate.open();
    WindowTest::TearDown();
  }

  ProductCollectionPage* page() const {
    return qobject_cast<ProductCollectionPage*>(window->workspace_stack->widget(2));
  }

  // The window signed in, its product history read (off the UI thread).
  void open_with_history() {
    open_signed_in();
    ASSERT_TRUE(process_until([&] { return window->product_controller->history_read(); }))
        << "the product history was never read";
  }

  // The browser hands `snapshot` over as final or not, as it says.
  void hand_over(const Json& snapshot) {
    events.snapshot_ready(PageSnapshot{.page = share_page_document(snapshot),
                                       .web_product = nullptr,
                                       .accept_partial = snapshot.value("accept_partial", false)});
  }

  void start_collection() {
    page()->links_edit->setPlainText(QString::fromStdString(PRODUCT_LINK));
    page()->output_edit->setText(QString::fromStdString(saved.string()));
    QTest::mouseClick(page()->start_button, Qt::LeftButton);
  }

  std::string stored_status() const {
    const Json stored = json::parse_strict(read_product_history_text());
    return stored.at("tasks").at(0).at("status");
  }
  std::string read_product_history_text() const {
    std::ifstream in(state / "product-collection.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(ProductTabTest, TheTabIsItsPageOverItsControllerWithItsFilesBesideTheHistory) {
  open_with_history();
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(window->product_collection_page, page());
  ASSERT_NE(window->product_controller, nullptr);
  EXPECT_EQ(window->product_controller->parent(), window.get());
  // The page starts from the download card's save folder.
  EXPECT_EQ(page()->output_path(), window->material_input->output_path().value());

  QTest::mouseClick(window->product_tab_button, Qt::LeftButton);
  EXPECT_EQ(window->workspace_stack->currentWidget(), page());

  start_collection();
  EXPECT_EQ(profile, state / "product-browser");
  EXPECT_EQ(browser_calls, std::vector<std::string>{"collect " + PRODUCT_LINK});
  EXPECT_EQ(stored_status(), "collecting");
}

TEST_F(ProductTabTest, ASaveFolderTheCardCannotReadLeavesThePageItsOwnDefault) {
  LocalPreferencesStore(state / "preferences.json").save_output_dir("~no_such_user_kovra/x");
  open_signed_in();
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(page()->output_path(), ProductCollectionPage(std::nullopt).output_path());
}

TEST_F(ProductTabTest, ClosingAsksTheProductToolFirstAndWaitsForItsDownload) {
  open_with_history();
  window->show();
  start_collection();
  Json snapshot = product_page();
  snapshot["accept_partial"] = true;  // whatever kinds the page has checked
  hand_over(snapshot);
  ASSERT_TRUE(process_until([&] { return browser_calls.back() == "finish"; })) << "the snapshot was never taken";
  gate.wait_until_arrived();

  // The running download refuses the close and is asked to stop; nothing of
  // the window is shut down yet.
  EXPECT_FALSE(window->close());
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->close_retry_timer->isActive());
  // The test asks again itself, once the download has ended.
  window->close_retry_timer->stop();
  EXPECT_TRUE(engine->calls.empty());
  EXPECT_FALSE(window->call_pool().closed());

  gate.open();
  ASSERT_TRUE(process_until([&] { return !window->product_controller->busy(); }));
  EXPECT_TRUE(download_saw_cancel);
  EXPECT_EQ(stored_status(), "cancelled");

  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(engine->calls, (std::vector<std::string>{"shutdown"}));
  EXPECT_EQ(browser_calls.back(), "shutdown");
}

// 取消采集 takes back the notice that the tab waits for the page, which no
// longer holds, and shows none of its own.
TEST_F(ProductTabTest, CancelTakesBackTheWaitingNotice) {
  open_with_history();
  start_collection();
  Json other = product_page();
  other["payloads"][0]["data"]["promotion_h5"]["basic_info_data"]["product_id"] = "3600000000009";
  other["payloads"].erase(1);
  hand_over(other);
  const QString waiting = QString::fromUtf8(PRODUCT_WAITING_FOR_PAGE_MESSAGE);
  ASSERT_TRUE(process_until([&] { return page()->notice_label->text() == waiting; }))
      << "the snapshot of another product was never checked";

  page()->cancel_button->click();
  EXPECT_EQ(window->product_controller->tasks().at(0)["status"], "cancelled");
  EXPECT_EQ(page()->notice_label->text().toStdString(), "");
}

}  // namespace
}  // namespace kovra::testing
