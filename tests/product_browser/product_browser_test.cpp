// The capture browser in a real web engine against the local stand-in of
// the platform: a product collected end to end into its folder and ZIP, a
// verification that brings the window up, the page's limits (foreign
// navigation, pop-ups, downloads, permissions, a crashed page), a hostile
// page (script dialogs, replaced JSON functions, a long answer), an
// unreachable one, and a page whose snapshots hold 160,000 objects.
//
// The poll runs every 250 ms on a capture clock that counts a page second
// for every tick of a timer at that interval, so a capture keeps its
// schedule in page seconds while the test waits a quarter of them, and a
// machine that runs slowly runs the schedule, time limit included, as
// slowly. No check bounds the real time anything takes; a wait for what
// must happen gives up after a minute, naming what it waited for.

#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <chrono>
#include <fstream>
#include <set>

#include "app/product/product_download.h"
#include "app/services/product/product_collection_controller.h"
#include "app/services/product/product_collection_history.h"
#include "app/ui/product/product_browser.h"
#include "app/ui/product/product_collection_page.h"
#include "app/ui/product/product_collection_wiring.h"
#include "app/ui/product/product_web_api.h"
#include "app/ui/product/product_web_page.h"
#include "tests/product/independent_zip_reader.h"
#include "tests/product/media_server.h"
#include "tests/product_browser/product_site.h"
#include "tests/support/page_work_probes.h"
#include "tests/support/product_pages.h"
#include "tests/support/temporary_folder.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;
using product::testing::jpeg_bytes;
using product::testing::media_server;
using testing::ProductSite;
using testing::TemporaryFolder;

constexpr int PATIENCE_MS = 60000;

// A capture clock of page seconds that runs with the event loop: one for
// every tick of a timer `speed` times a second, as often as the poll.
ProductBrowserOptions fast_browser(int speed = 4) {
  const auto interval = std::chrono::milliseconds(1000 / speed);
  auto ticks = std::make_shared<int>(0);
  std::shared_ptr<QTimer> pace = std::make_shared<QTimer>();
  pace->setInterval(interval);
  QObject::connect(pace.get(), &QTimer::timeout, [ticks] { ++*ticks; });
  pace->start();
  return ProductBrowserOptions{
      .monotonic = [pace, ticks] { return static_cast<double>(*ticks); }, .poll_interval = interval, .page_work = {}};
}

// Runs the event loop until `done` holds; false after a minute.
template <typename Predicate>
bool wait_for(Predicate done) {
  return QTest::qWaitFor(done, PATIENCE_MS);
}

// Runs a script in the browser's page and returns its value.
QVariant evaluate(ProductBrowser& browser, const QString& script) {
  QVariant result;
  bool returned = false;
  browser.web_page->runJavaScript(script, QWebEngineScript::MainWorld, [&](const QVariant& value) {
    result = value;
    returned = true;
  });
  EXPECT_TRUE(wait_for([&] { return returned; })) << "no value came back from " << script.toStdString();
  return result;
}

// Shuts a browser down and lets the event loop delete it.
void dispose(QPointer<ProductBrowser> browser) {
  if (browser) browser->shutdown();
  EXPECT_TRUE(wait_for([&] { return browser.isNull(); })) << "the browser was never deleted";
}

class ProductBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    media_server().reset();
    ProductSite::get().clear_requests();
  }
};

TEST_F(ProductBrowserTest, CollectsAProductEndToEndIntoItsFolderWithTheArchive) {
  using namespace testing;
  for (const char* name : {"/main-1.jpeg", "/main-2.jpeg", "/detail-1.jpeg", "/sku-red.jpeg", "/review-1.jpeg"}) {
    media_server().route(name, product::testing::media(jpeg_bytes(2048), "image/jpeg"));
  }
  media_server().route("/cookie.gif",
                       ServerResponse{.headers = {{"Content-Type", "image/gif"},
                                                  {"Set-Cookie", "media_token=t0k3n; Path=/; Secure; SameSite=None"}},
                                      .body = "GIF89a"});

  TemporaryFolder folder;
  const fs::path history = folder.path() / "state" / "product-collection.json";
  const fs::path saved = folder.path() / "商品采集";
  ProductCollectionPage page(saved);
  // Half the speed of the other tests: the first start of the web engine on a
  // busy two-core machine must not eat up the capture's time limit.
  ProductCollectionServices services = product_collection_services(fast_browser(2));
  const product::ProductDownloader downloader(media_server().options());
  services.download = [&downloader](const product::ProductSnapshot& product, const fs::path& output,
                                    const product::ProductDownloadArguments& arguments) {
    return downloader.download(product, output, arguments);
  };
  auto controller = std::make_unique<ProductCollectionController>(page, history, std::move(services));
  connect_product_collection_page(page, *controller);

  page.links_edit->setPlainText(QString::fromStdString("分享商品 " + PRODUCT_LINK));
  for (const auto& [kind, box] : page.kind_checkboxes) box->setChecked(kind != "video");
  page.zip_checkbox->setChecked(true);
  page.start_button->click();
  ASSERT_TRUE(page.cancel_button->isVisibleTo(&page));
  const auto status = [&] { return controller->tasks().at(0)["status"].get<std::string>(); };
  ASSERT_TRUE(wait_for([&] { return status() != "collecting" && status() != "downloading"; }))
      << status() << " " << page.notice_label->text().toStdString();
  const Json task = controller->tasks().at(0);
  ASSERT_EQ(task["status"], "completed") << task.dump() << "\nsite requests:" << [] {
    std::string targets;
    for (const ServerRequest& request : ProductSite::get().requests()) targets += "\n  " + request.target;
    return targets;
  }();
  EXPECT_EQ(task["message"], "已保存 5 个商品素材、1 条评价");
  EXPECT_EQ(task["title"], PRODUCT_TITLE);
  EXPECT_EQ(page.notice_label->text(), QStringLiteral("本批任务已结束，可查看各商品的保存结果。"));
  EXPECT_FALSE(page.cancel_button->isVisibleTo(&page));

  // The product's folder with every kind, and its archive beside it.
  const fs::path product_folder = task["output_dir"].get<std::string>();
  EXPECT_EQ(product_folder.parent_path(), fs::canonical(saved));
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(product_folder)) {
    if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), product_folder).generic_string());
  }
  for (const char* folder_name : {"主图/", "详情图/", "sku图片/", "买家秀/"}) {
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& file) {
      return file.starts_with(folder_name);
    })) << folder_name;
  }
  EXPECT_TRUE(files.contains("manifest.json"));
  const fs::path archive = product_folder.string() + ".zip";
  ASSERT_TRUE(fs::exists(archive));
  std::set<std::string> archived;
  for (const product::testing::ZipEntry& entry : product::testing::read_zip_independently(archive)) {
    archived.insert(entry.name);
  }
  const std::string stem = product_folder.filename().string();
  for (const std::string& file : files) EXPECT_TRUE(archived.contains(file)) << file;

  // The media requests carried the browser's cookie and the product page as Referer.
  int media_requests = 0;
  for (const ServerRequest& request : media_server().requests()) {
    if (!request.target.ends_with(".jpeg")) continue;
    ++media_requests;
    EXPECT_EQ(request.header("Cookie"), "media_token=t0k3n") << request.target;
    EXPECT_EQ(request.header("Referer"), PRODUCT_LINK) << request.target;
  }
  EXPECT_EQ(media_requests, 5);
  // The site saw the product page, its data and the web-product answers.
  std::set<std::string> targets;
  for (const ServerRequest& request : ProductSite::get().requests()) {
    targets.insert(request.target);
    if (request.target.starts_with("/ecommerce/")) {
      EXPECT_EQ(request.header("Accept-Language"), "zh-CN,zh;q=0.9");
    }
  }
  EXPECT_TRUE(targets.contains("/aweme/v1/web/ecom/product/sku/?product_id=" + PRODUCT_ID));
  EXPECT_EQ(read_product_history(history).tasks.at(0)["status"], "completed");

  // Closing shuts the browser down.
  QPointer<ProductBrowser> closing;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<ProductBrowser*>(widget)) closing = found;
  }
  ASSERT_FALSE(closing.isNull());
  EXPECT_TRUE(controller->close());
  EXPECT_TRUE(wait_for([&] { return closing.isNull(); })) << "the closed tab's browser was never deleted";

  // The next run's browser on the same folder sends the session cookie the
  // first one was given.
  media_server().reset();
  media_server().route("/probe.gif", product::testing::media("GIF89a", "image/gif"));
  QPointer<ProductBrowser> next_run =
      new ProductBrowser(history.parent_path() / PRODUCT_BROWSER_FOLDER, fast_browser());
  QSignalSpy loads(next_run->view, &QWebEngineView::loadFinished);
  next_run->login();
  ASSERT_TRUE(wait_for([&] { return !loads.isEmpty(); })) << "the next run's sign-in page never loaded";
  next_run->web_page->runJavaScript(
      QStringLiteral("var probe = new Image(); probe.src = 'https://p3.douyinpic.com/probe.gif';"));
  ASSERT_TRUE(wait_for([&] { return !media_server().requests().empty(); })) << "the probe picture was never asked for";
  EXPECT_EQ(media_server().requests().at(0).header("Cookie"), "media_token=t0k3n");
  dispose(next_run);
}

TEST_F(ProductBrowserTest, SignInAndVerificationBringTheWindowUp) {
  TemporaryFolder folder;
  QPointer<ProductBrowser> browser = new ProductBrowser(folder.path() / "a" / "b" / "product-browser", fast_browser());
  EXPECT_TRUE(fs::is_directory(folder.path() / "a" / "b" / "product-browser"));
  EXPECT_FALSE(browser->isVisible());
  EXPECT_EQ(browser->windowTitle(), QStringLiteral("商品采集浏览器 · 登录状态仅保存在本机"));
  QSignalSpy statuses(browser.data(), &ProductBrowser::status);
  QSignalSpy failures(browser.data(), &ProductBrowser::failed);

  browser->login();
  EXPECT_TRUE(browser->isVisible());
  EXPECT_EQ(browser->hint->text(), QString::fromUtf8(PRODUCT_BROWSER_LOGIN_MESSAGE));
  ASSERT_TRUE(wait_for([&] { return browser->address->text() == QStringLiteral("https://www.douyin.com/"); }))
      << "the sign-in page never showed its address";
  EXPECT_TRUE(browser->address->isReadOnly());

  // Closing the window only hides it.
  browser->close();
  EXPECT_FALSE(browser->isVisible());
  EXPECT_FALSE(browser.isNull());

  browser->collect(testing::PRODUCT_PAGE_PREFIX + testing::VERIFICATION_PRODUCT_ID, {"main"});
  EXPECT_FALSE(browser->isVisible());
  ASSERT_TRUE(wait_for([&] { return browser->isVisible(); })) << "the verification never brought the window up";
  EXPECT_EQ(browser->hint->text(), QString::fromUtf8(CAPTURE_INTERACTION_MESSAGE));
  EXPECT_EQ(statuses.last().at(0).toString(), QString::fromUtf8(CAPTURE_INTERACTION_MESSAGE));
  EXPECT_EQ(failures.count(), 0);

  // Links off the platform are refused at once.
  browser->collect("https://example.org/product/3600000000001", {"main"});
  ASSERT_EQ(failures.count(), 1);
  EXPECT_EQ(failures.at(0).at(0).toString(), QString::fromUtf8(CAPTURE_UNSUPPORTED_LINK_MESSAGE));
  EXPECT_TRUE(browser->timer->isActive());
  dispose(browser);
}

TEST_F(ProductBrowserTest, KeepsToThePlatformAndRefusesDownloadsAndPermissions) {
  TemporaryFolder folder;
  QPointer<ProductBrowser> browser = new ProductBrowser(folder.path() / "product-browser", fast_browser());
  QSignalSpy failures(browser.data(), &ProductBrowser::failed);
  const QString actions_page = QString::fromStdString(testing::PRODUCT_PAGE_PREFIX + testing::ACTIONS_PRODUCT_ID);
  QSignalSpy loads(browser->view, &QWebEngineView::loadFinished);
  browser->collect(actions_page.toStdString(), {"main"});
  ASSERT_TRUE(wait_for([&] { return !loads.isEmpty(); })) << "the actions page never loaded";
  ASSERT_TRUE(loads.last().at(0).toBool());

  // A main-frame navigation off the platform is refused and reported.
  evaluate(*browser, QStringLiteral("location.href = 'https://example.org/'; true"));
  ASSERT_TRUE(wait_for([&] { return browser->hint->text() == QString::fromUtf8(PRODUCT_BROWSER_BLOCKED_MESSAGE); }))
      << "the navigation off the platform was never refused";
  EXPECT_EQ(browser->view->url().toString(), actions_page);

  // The navigation filter itself: sub-frames are not filtered.
  {
    struct Probe : ProductWebPage {
      using ProductWebPage::acceptNavigationRequest;
      using ProductWebPage::ProductWebPage;
    };
    Probe probe(browser->profile, nullptr);
    QSignalSpy blocked(&probe, &ProductWebPage::blocked);
    EXPECT_FALSE(probe.acceptNavigationRequest(QUrl(QStringLiteral("https://example.org/")),
                                               QWebEnginePage::NavigationTypeLinkClicked, true));
    EXPECT_TRUE(probe.acceptNavigationRequest(QUrl(QStringLiteral("https://example.org/")),
                                              QWebEnginePage::NavigationTypeOther, false));
    EXPECT_TRUE(probe.acceptNavigationRequest(QUrl(QStringLiteral("https://www.douyin.com/")),
                                              QWebEnginePage::NavigationTypeTyped, true));
    EXPECT_EQ(blocked.count(), 1);
  }

  // A download is cancelled before anything is saved.
  QList<QWebEngineDownloadRequest::DownloadState> download_states;
  QObject::connect(browser->profile, &QWebEngineProfile::downloadRequested, browser.data(),
                   [&](QWebEngineDownloadRequest* request) { download_states.push_back(request->state()); });
  evaluate(*browser, QStringLiteral("document.getElementById('file').click(); true"));
  ASSERT_TRUE(wait_for([&] { return !download_states.isEmpty(); })) << "the page's download was never asked for";
  EXPECT_EQ(download_states.first(), QWebEngineDownloadRequest::DownloadCancelled);

  // Every permission a page asks for is refused without a dialog.
  evaluate(*browser, QStringLiteral("askPermissions(); true"));
  const auto result = [&](const char* name) {
    return evaluate(*browser, QStringLiteral("window.results.%1 || ''").arg(QLatin1String(name))).toString();
  };
  ASSERT_TRUE(wait_for([&] { return !result("geolocation").isEmpty() && !result("notifications").isEmpty(); }))
      << "the permission requests were never answered";
  EXPECT_EQ(result("geolocation"), QStringLiteral("error 1"));
  EXPECT_EQ(result("notifications"), QStringLiteral("denied"));
  EXPECT_TRUE(browser->isHidden());

  // A pop-up opens in the capture page itself.
  browser->web_page->runJavaScript(QStringLiteral("window.open('https://www.douyin.com/');"));
  ASSERT_TRUE(wait_for([&] { return browser->view->url().host() == QStringLiteral("www.douyin.com"); }))
      << "the pop-up never opened in the capture page";

  // A crashed page ends the capture with its message.
  const qint64 renderer = browser->web_page->renderProcessPid();
  ASSERT_GT(renderer, 0);
  ::kill(static_cast<pid_t>(renderer), SIGKILL);
  ASSERT_TRUE(wait_for([&] { return failures.count() == 1; })) << "the killed page never ended the capture";
  EXPECT_EQ(failures.at(0).at(0).toString(), QString::fromUtf8(PRODUCT_BROWSER_CRASHED_MESSAGE));
  EXPECT_EQ(browser->hint->text(), QString::fromUtf8(PRODUCT_BROWSER_CRASHED_MESSAGE));
  EXPECT_FALSE(browser->timer->isActive());
  dispose(browser);
}

// Counts and closes every modal box that comes up while it lives, so that
// a box the page brings up shows in the test instead of holding it.
class ModalWatch {
 public:
  ModalWatch() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ++shown;
        modal->close();
      }
    });
    timer_.start();
  }
  int shown = 0;

 private:
  QTimer timer_;
};

TEST_F(ProductBrowserTest, AHostilePageNeitherHoldsTheProgramNorSwellsItsAnswers) {
  ModalWatch boxes;
  TemporaryFolder folder;
  QPointer<ProductBrowser> browser = new ProductBrowser(folder.path() / "product-browser", fast_browser());
  std::vector<Json> snapshots;
  QObject::connect(browser.data(), &ProductBrowser::snapshot_ready, browser.data(),
                   [&](const PageSnapshot& snapshot) { snapshots.push_back(*snapshot.page); });
  QSignalSpy failures(browser.data(), &ProductBrowser::failed);
  const std::string hostile = testing::PRODUCT_PAGE_PREFIX + testing::HOSTILE_PRODUCT_ID;
  browser->collect(hostile, {"main"});

  // The snapshot is the page's own, made with the functions of before the
  // page's scripts ran, not the 30 M characters of their replacements.
  ASSERT_TRUE(wait_for([&] { return !snapshots.empty(); })) << "the hostile page was never handed over";
  const Json snapshot = snapshots.front();
  EXPECT_EQ(snapshot["url"], hostile);
  EXPECT_EQ(snapshot["dom"]["title"], "恶意商品");
  EXPECT_TRUE(failures.isEmpty());

  // Script dialogs are answered without a box: alert goes by, confirm and
  // prompt count as cancelled, and the alerts that come again and again
  // after each answer never show either.
  EXPECT_EQ(evaluate(*browser, QStringLiteral("window.dialogs.join('|')")).toString(),
            QStringLiteral("alert|confirm false|prompt null"));
  EXPECT_EQ(boxes.shown, 0);

  // An answer over its limit stops in the page: the host gets no text.
  evaluate(*browser, QStringLiteral("window.__kovraCapture.packets.push({__kovraResponse: true, request_url: "
                                    "location.href, data: 'y'.repeat(14000000)}); true"));
  EXPECT_FALSE(evaluate(*browser, QString::fromStdString(product_snapshot_script())).isValid());
  evaluate(*browser, QStringLiteral("window.__kovraWebProduct = {product_id: '3600000000004', status: 'done', "
                                    "results: {sku: 'z'.repeat(4000000)}}; true"));
  EXPECT_FALSE(evaluate(*browser, QString::fromStdString(web_product_state_script())).isValid());
  evaluate(*browser, QStringLiteral("window.__kovraWebProduct.results = {}; true"));
  EXPECT_EQ(evaluate(*browser, QString::fromStdString(web_product_state_script())).toString(),
            QStringLiteral(R"({"product_id":"3600000000004","status":"done","results":{}})"));

  // Leaving a page that asks first, once the user has used it: the capture
  // page leaves without a box.
  // A click that lands before the page's view takes input is lost, so the
  // user clicks again until the page counts one.
  browser->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(browser.data()));
  ASSERT_TRUE(wait_for([&] {
    if (evaluate(*browser, QStringLiteral("navigator.userActivation.hasBeenActive")).toBool()) return true;
    QTest::mouseClick(browser->view->focusProxy(), Qt::LeftButton, {}, QPoint(40, 40));
    return false;
  })) << "the page never counted the user's click";
  const QUrl main_page(QStringLiteral("https://www.douyin.com/"));
  QSignalSpy loads(browser->view, &QWebEngineView::loadFinished);
  browser->view->setUrl(main_page);
  ASSERT_TRUE(wait_for([&] { return !loads.isEmpty() && loads.last().at(0).toBool(); }))
      << "the main web page never loaded after the hostile one";
  EXPECT_EQ(evaluate(*browser, QStringLiteral("location.href")).toString(), main_page.toString());
  EXPECT_EQ(boxes.shown, 0);

  // A product page that cannot be reached ends its capture at once.
  browser->collect("https://gone.jinritemai.com/ecommerce/trade/detail/index.html?id=3600000000005", {"main"});
  ASSERT_TRUE(wait_for([&] { return !failures.isEmpty(); })) << "the unreachable page never ended its capture";
  EXPECT_EQ(failures.first().at(0).toString(), QString::fromUtf8(CAPTURE_UNREACHABLE_MESSAGE));
  EXPECT_FALSE(browser->timer->isActive());
  dispose(browser);
}

// The browser window of the product tab, once the tab has built it.
QPointer<ProductBrowser> tab_browser() {
  QPointer<ProductBrowser> browser;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<ProductBrowser*>(widget)) browser = found;
  }
  return browser;
}

// Whether the UI thread handles an event queued now (a minute at most).
bool ui_thread_handles_a_queued_event(QObject* context) {
  bool handled = false;
  QMetaObject::invokeMethod(
      context, [&handled] { handled = true; }, Qt::QueuedConnection);
  return wait_for([&] { return handled; });
}

// The page answers 160,000 small objects in one array, so each snapshot of
// it does too. All the work that grows with an answer (the browser's
// reading and checking of each snapshot, the tab's check of it for its
// task) runs on the "product-pages" thread, and while a piece of it is held
// there the UI thread goes on handling its events. 取消采集, clicked while a
// piece is held, has done its work before the event queued after the click,
// and nothing read for the capture is used afterwards.
TEST_F(ProductBrowserTest, SnapshotsOfAHugeAnswerAreWorkedOffTheUiThreadAndTheCancelActsAtOnce) {
  TemporaryFolder folder;
  ProductCollectionPage page(folder.path() / "saved");
  QObject context;
  testing::RecordingPageWork* browser_work = nullptr;
  ProductBrowserOptions options = fast_browser();
  options.page_work = [&browser_work](QObject* window) {
    auto work = std::make_unique<testing::RecordingPageWork>(window);
    browser_work = work.get();
    return work;
  };
  ProductCollectionServices services = product_collection_services(options);
  auto tab_work = std::make_shared<testing::RecordingPageWork>(&context);
  services.page_work = tab_work;
  auto controller = std::make_unique<ProductCollectionController>(
      page, folder.path() / "state" / "product-collection.json", std::move(services));
  connect_product_collection_page(page, *controller);
  ASSERT_TRUE(wait_for([&] { return controller->history_read(); })) << "the product history was never read";
  page.links_edit->setPlainText(
      QString::fromStdString(testing::PRODUCT_PAGE_PREFIX + testing::LARGE_ANSWER_PRODUCT_ID));
  // The page's own kinds: main, detail and SKU pictures, so the browser
  // checks each snapshot for the web-product phase too.
  page.start_button->click();
  const QPointer<ProductBrowser> browser = tab_browser();
  ASSERT_FALSE(browser.isNull());
  ASSERT_NE(browser_work, nullptr);
  int snapshots = 0;
  std::size_t largest_answer = 0;
  QObject::connect(browser.data(), &ProductBrowser::snapshot_ready, browser.data(), [&](const PageSnapshot& snapshot) {
    ++snapshots;
    for (const Json& packet : (*snapshot.page)["payloads"]) {
      largest_answer = std::max(largest_answer, packet["data"].size());
    }
  });
  const auto all_back = [&] {
    return browser_work->finished() == browser_work->given() && tab_work->finished() == tab_work->given();
  };

  ASSERT_TRUE(wait_for([&] { return snapshots >= 3 && all_back(); }))
      << "three snapshots were never handed over and checked; " << page.notice_label->text().toStdString();
  EXPECT_EQ(largest_answer, static_cast<std::size_t>(testing::LARGE_ANSWER_OBJECTS));
  EXPECT_EQ(controller->tasks().at(0)["status"], "collecting");
  EXPECT_GE(browser_work->given(), 3);
  EXPECT_GE(tab_work->given(), 4);  // the history and each snapshot
  // (Work on the UI thread would stop it at the latch below: no further.)
  const auto off_the_ui_thread = [](const std::vector<std::string>& threads) {
    return std::all_of(threads.begin(), threads.end(), [](const std::string& name) { return name == "product-pages"; });
  };
  ASSERT_TRUE(off_the_ui_thread(browser_work->threads())) << "the browser's reading ran on another thread";
  ASSERT_TRUE(off_the_ui_thread(tab_work->threads())) << "the tab's check ran on another thread";

  // The next snapshot's reading is held: the UI thread goes on.
  browser_work->hold_next();
  // (The poll that asks for it runs on the UI thread: wait with its event loop.)
  ASSERT_TRUE(wait_for([&] { return browser_work->held(); })) << "no further snapshot was read";
  EXPECT_TRUE(ui_thread_handles_a_queued_event(&context)) << "the UI thread stood still while a reading was held";
  const int handed = snapshots;

  // The cancel, posted like a click, is done before the event posted after
  // it, while the reading is still held.
  QMetaObject::invokeMethod(page.cancel_button, &QPushButton::click, Qt::QueuedConnection);
  Json status_after_click;
  bool marker = false;
  QMetaObject::invokeMethod(
      &context,
      [&] {
        status_after_click = controller->tasks().at(0)["status"];
        marker = true;
      },
      Qt::QueuedConnection);
  ASSERT_TRUE(wait_for([&] { return marker; })) << "the event queued after the click never came";
  EXPECT_EQ(status_after_click, "cancelled");
  EXPECT_FALSE(browser->timer->isActive());
  EXPECT_LT(browser_work->finished(), browser_work->given()) << "the reading was still held";

  // What was held comes back and is used for nothing.
  const QString notice = page.notice_label->text();
  browser_work->release();
  ASSERT_TRUE(wait_for(all_back)) << "the held reading never came back";
  EXPECT_EQ(snapshots, handed);
  EXPECT_EQ(page.notice_label->text(), notice);
  EXPECT_EQ(controller->tasks().at(0)["status"], "cancelled");
  EXPECT_TRUE(controller->close());
  EXPECT_TRUE(wait_for([&] { return browser.isNull(); })) << "the closed tab's browser was never deleted";
}

}  // namespace
}  // namespace kovra
