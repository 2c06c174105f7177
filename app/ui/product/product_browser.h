#pragma once
// The product capture browser: a separate top-level window in which the
// product collection loads Douyin product pages, on a named disk profile
// whose cookies and storage survive restarts, so that one sign-in here
// serves every later collection. It stays hidden while it reads a page in
// the background and comes up when the user signs in (login) or when the
// page needs the user; closing it only hides it, shutdown() ends it.
//
// The capture cycle itself is ProductCapture (app/services/product/product_capture.h);
// this window gives it the web view, the page scripts, the poll timer and
// the work that reads the scripts' answers off the UI thread.
// Nothing is ever downloaded through the window, and every permission a
// page asks for is refused.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/domain/json.h"
#include "app/product/media_cookie_jar.h"
#include "app/services/product/page_documents.h"
#include "app/services/product/product_capture.h"
#include "app/services/product/product_cookie_mirror.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWebEngineCookieStore;
class QWebEngineProfile;
class QWebEngineView;

namespace kovra {

class ProductWebPage;

inline constexpr const char* PRODUCT_BROWSER_PROFILE_NAME = "KovraProductCollection";
inline constexpr const char* PRODUCT_BROWSER_LOGIN_MESSAGE = "请完成抖音登录，再回主窗口粘贴商品链接开始采集。";
inline constexpr const char* PRODUCT_BROWSER_BLOCKED_MESSAGE = "采集窗口仅支持抖音商品及登录页面。";
inline constexpr const char* PRODUCT_BROWSER_CRASHED_MESSAGE = "商品页面意外关闭，请重新打开采集浏览器后重试。";

struct ProductBrowserOptions {
  // Seconds on a monotonic clock; the steady clock when empty.
  ProductCapture::MonotonicClock monotonic;
  // The capture poll's interval.
  std::chrono::milliseconds poll_interval{1000};
  // Where the capture's work on the page scripts' answers runs, given the
  // window as the context of its results; ThreadedPageWork when empty.
  std::function<std::unique_ptr<PageWork>(QObject* context)> page_work;
};

class ProductBrowser : public QWidget {
  Q_OBJECT

 public:
  // Builds the window (hidden) on the profile folder `profile_path`, with
  // the profile's "storage" and "cache" folders inside; creates the folder
  // and its parents owner-only first and throws posix::FileError when it
  // cannot, before any web object exists.
  explicit ProductBrowser(const std::filesystem::path& profile_path, ProductBrowserOptions options = {});
  ~ProductBrowser() override;

  // Shows and raises the window for signing in; loads the platform's main
  // web page when nothing is loaded yet.
  void login();
  void collect(const std::string& url, const std::vector<std::string>& kinds = {"main", "detail", "sku"});
  void waiting_for_categories(const std::string& labels);
  void finish_collection();
  void cancel();
  // A copy of the profile's cookies, in the order they were first seen.
  std::vector<product::BrowserCookie> cookies() const;
  // Ends the browser: stops a capture, hides the window and deletes it (its
  // view, then its page, then itself) from the event loop. Later calls do
  // nothing.
  void shutdown();
  bool disposed() const { return capture_.disposed(); }

  QWebEngineProfile* profile;
  QWebEngineCookieStore* cookie_store;
  ProductWebPage* web_page;
  QWebEngineView* view;
  QLineEdit* address;
  QPushButton* continue_button;
  QLabel* hint;
  QTimer* timer;

 Q_SIGNALS:
  // A page snapshot, as ProductCapture hands it over: its documents are
  // shared, never to be read on the UI thread.
  void snapshot_ready(const kovra::PageSnapshot& snapshot);
  void failed(const QString& message);
  void status(const QString& message);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  class Surface;

  // The hint line's text, also emitted as status.
  void message(const QString& text);

  std::unique_ptr<Surface> surface_;
  // Reads the page scripts' answers off the UI thread.
  std::unique_ptr<PageWork> work_;
  ProductCapture capture_;
  ProductCookieMirror cookies_;
};

}  // namespace kovra
