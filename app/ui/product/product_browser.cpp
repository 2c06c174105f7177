/*
 * Builds the capture browser window and adapts it to ProductCapture, which drives the capture
 * cycle. The private Surface class turns each call of the capture into an operation on the view,
 * the page, the poll timer or one of the window's signals. The constructor sets things up in this
 * order: the owner-only profile folder, a persistent named profile, a cookie mirror, the response
 * observer script, a page that refuses every request, the widgets, and the wiring of load, click
 * and timer events into capture_. Script results come back through page_script_answer. Both
 * shutdown() and the destructor dispose of the capture before the page and the view go.
 */
#include "app/ui/product/product_browser.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkCookie>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineQuotaRequest>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <chrono>
#include <optional>

#include "app/product/product_navigation.h"
#include "app/storage/owner_only_permissions.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/product/product_web_api.h"
#include "app/ui/product/product_web_page.h"

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Seconds since the steady clock's epoch as a double; only the differences between two readings
// carry meaning.
ProductCapture::MonotonicClock steady_seconds() {
  return [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
}

// The first three scripts are called here, once per window, while web_product_script is handed
// over uncalled.
ProductCaptureScripts page_scripts() {
  return ProductCaptureScripts{
      .snapshot = product_snapshot_script(),
      .web_product_state = web_product_state_script(),
      .web_product_reset = web_product_reset_script(),
      .web_product = web_product_script,
  };
}

QString folder_text(const fs::path& folder) { return QString::fromStdString(folder.string()); }

// A page script's completion value as the capture takes it: its text, shared
// with the engine's value. A page makes it as long as it likes, so it is
// measured and converted only off the UI thread (page_documents.h).
std::optional<PageAnswer> page_script_answer(const QVariant& value) {
  // A script whose completion value is not a string, such as undefined, a number or an object,
  // yields nothing.
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString();
}

// The engine's code for a load that was stopped or replaced by another.
constexpr int ABORTED_LOAD = -3;

// How a main-frame load ended, for the capture cycle; nothing for a start.
std::optional<PageLoadEnd> page_load_end(const QWebEngineLoadingInfo& info) {
  // Only main-frame loads reach this mapping, through loadingChanged, and only the end of a load
  // maps to a value.
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      return PageLoadEnd::finished;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      // The end of a navigation the page refused is no failed page.
      if (!product::allowed_navigation(info.url().toString().toStdString())) return PageLoadEnd::stopped;
      // An HTTP error is tested before the aborted code, because in that domain the error code is
      // a status code and not the engine's -3.
      if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) return PageLoadEnd::error_answer;
      if (info.errorCode() == ABORTED_LOAD) return PageLoadEnd::stopped;
      return PageLoadEnd::unreachable;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      return PageLoadEnd::stopped;
    // Starts give nothing here; the capture hears of them through loadStarted instead.
    case QWebEngineLoadingInfo::LoadStartedStatus:
      break;
  }
  return std::nullopt;
}

}  // namespace

// What the capture cycle drives of this window.
class ProductBrowser::Surface : public ProductCaptureSurface {
 public:
  explicit Surface(ProductBrowser& window) : window_(window) {}

  // Setting a new URL replaces whatever load is in progress.
  void load(const std::string& url) override { window_.view->setUrl(QUrl(qt_text(url))); }
  void stop_loading() override { window_.view->stop(); }
  std::string current_url() const override { return window_.view->url().toString().toStdString(); }
  void run_script(const std::string& source) override {
    window_.web_page->runJavaScript(qt_text(source), QWebEngineScript::MainWorld);
  }
  // When the value is not a string, done gets nothing; when the window is gone, done is never
  // called at all.
  void run_script(const std::string& source, ScriptResult done) override {
    // The result comes back later; the window may be gone by then.
    QPointer<ProductBrowser> alive(&window_);
    window_.web_page->runJavaScript(qt_text(source), QWebEngineScript::MainWorld,
                                    [alive, done = std::move(done)](const QVariant& value) {
                                      if (alive) done(page_script_answer(value));
                                    });
  }
  void show_window() override {
    window_.show();
    window_.raise();
  }
  void hide_window() override { window_.hide(); }
  void set_page_visible() override { window_.web_page->setVisible(true); }
  void set_continue_caption(const std::string& caption) override { window_.continue_button->setText(qt_text(caption)); }
  void show_message(const std::string& text) override { window_.message(qt_text(text)); }
  void start_poll() override { window_.timer->start(); }
  void stop_poll() override { window_.timer->stop(); }
  // Emitted straight from inside the capture's call, so receivers connected directly run before
  // hand_over returns.
  void hand_over(const PageSnapshot& snapshot) override { Q_EMIT window_.snapshot_ready(snapshot); }
  void report_failure(const std::string& message) override { Q_EMIT window_.failed(qt_text(message)); }

 private:
  ProductBrowser& window_;
};

// Members are built in declaration order: the surface and the work first, then the capture that
// holds references to both. Each option left empty falls back to its default.
ProductBrowser::ProductBrowser(const fs::path& profile_path, ProductBrowserOptions options)
    : QWidget(nullptr),
      surface_(std::make_unique<Surface>(*this)),
      work_(options.page_work ? options.page_work(this) : std::make_unique<ThreadedPageWork>(this)),
      capture_(*surface_, page_scripts(), options.monotonic ? options.monotonic : steady_seconds(), *work_) {
  setWindowTitle(QStringLiteral("商品采集浏览器 · 登录状态仅保存在本机"));
  resize(1100, 780);

  // Fails before any web object exists; an existing folder is used as it is.
  // The profile keeps the platform's sign-in: owner-only, like every state folder.
  create_private_folders(profile_path);

  // A profile with a storage name is kept on disk rather than off the record, so its cookies and
  // storage survive a restart.
  profile = new QWebEngineProfile(QLatin1String(PRODUCT_BROWSER_PROFILE_NAME), this);
  profile->setPersistentStoragePath(folder_text(profile_path / "storage"));
  profile->setCachePath(folder_text(profile_path / "cache"));
  profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  // Session cookies too, so that a sign-in survives a restart.
  profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  // Asks pages for Chinese content first.
  profile->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
  // Every download is cancelled as it is requested.
  connect(profile, &QWebEngineProfile::downloadRequested, this,
          [](QWebEngineDownloadRequest* request) { request->cancel(); });

  cookie_store = profile->cookieStore();
  // Both handlers are connected before loadAllCookies, so the cookies already stored arrive
  // through cookieAdded and none slip past the mirror.
  connect(cookie_store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
    cookies_.cookie_added(cookie.name().toStdString(), cookie.value().toStdString(), cookie.domain().toStdString(),
                          cookie.path().toStdString(), cookie.isSecure());
  });
  connect(cookie_store, &QWebEngineCookieStore::cookieRemoved, this, [this](const QNetworkCookie& cookie) {
    cookies_.cookie_removed(cookie.name().toStdString(), cookie.domain().toStdString(), cookie.path().toStdString());
  });
  cookie_store->loadAllCookies();

  // Inserted into the profile before the page exists, so the observer runs at document creation in
  // the main world, main frame only, on every page that loads.
  QWebEngineScript observer;
  observer.setName(QStringLiteral("kovra-product-response-observer"));
  observer.setInjectionPoint(QWebEngineScript::DocumentCreation);
  observer.setWorldId(QWebEngineScript::MainWorld);
  observer.setRunsOnSubFrames(false);
  observer.setSourceCode(qt_text(product_capture_script()));
  profile->scripts()->insert(observer);

  // The page uses the profile, so it must be deleted before the profile; the destructor and
  // shutdown() both keep that order.
  web_page = new ProductWebPage(profile, this);
  web_page->setAudioMuted(true);
  web_page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  web_page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  connect(web_page, &ProductWebPage::blocked, this,
          [this] { message(QString::fromUtf8(PRODUCT_BROWSER_BLOCKED_MESSAGE)); });
  // Every feature or permission a page asks for is refused without asking.
  connect(web_page, &QWebEnginePage::featurePermissionRequested, this,
          [this](const QUrl& origin, QWebEnginePage::Feature feature) {
            web_page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
          });
  connect(web_page, &QWebEnginePage::quotaRequested, this, [](QWebEngineQuotaRequest request) { request.reject(); });
  connect(web_page, &QWebEnginePage::registerProtocolHandlerRequested, this,
          [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
  connect(web_page, &QWebEnginePage::fileSystemAccessRequested, this,
          [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
  // A crash of the renderer ends the running capture with a failure.
  connect(web_page, &QWebEnginePage::renderProcessTerminated, this,
          [this] { capture_.fail(PRODUCT_BROWSER_CRASHED_MESSAGE); });

  view = new QWebEngineView(this);
  view->setPage(web_page);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  auto* bar = new QHBoxLayout;
  address = new QLineEdit;
  address->setReadOnly(true);
  address->setPlaceholderText(QStringLiteral("独立商品采集窗口"));
  bar->addWidget(address, 1);
  // The capture can change this caption through set_continue_caption; a click asks it for a
  // snapshot taken by hand.
  continue_button = new QPushButton(QString::fromUtf8(CAPTURE_CONTINUE_CAPTION));
  connect(continue_button, &QPushButton::clicked, this, [this] { capture_.manual_snapshot(); });
  bar->addWidget(continue_button);
  auto* reload_button = new QPushButton(QStringLiteral("刷新页面"));
  connect(reload_button, &QPushButton::clicked, view, &QWebEngineView::reload);
  bar->addWidget(reload_button);
  layout->addLayout(bar);
  hint = new QLabel(QStringLiteral("请在此窗口登录抖音。登录状态仅用于本机商品采集。"));
  // Plain text, so a message that came from a page is never rendered as markup.
  hint->setTextFormat(Qt::PlainText);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  layout->addWidget(view, 1);

  connect(view, &QWebEngineView::urlChanged, this, [this](const QUrl& url) { address->setText(url.toString()); });
  connect(view, &QWebEngineView::loadStarted, this, [this] { capture_.navigation_started(); });
  connect(web_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (const std::optional<PageLoadEnd> end = page_load_end(info)) capture_.loaded(*end);
  });

  // The timer starts only when the capture calls start_poll.
  timer = new QTimer(this);
  timer->setInterval(options.poll_interval);
  connect(timer, &QTimer::timeout, this, [this] { capture_.poll(); });
}

// Disconnecting each page before deleting it keeps its last signals from reaching a window that is
// half destroyed.
ProductBrowser::~ProductBrowser() {
  // Deleted without shutdown (its owner went first): late script results
  // are dropped, and the page goes before the profile it uses, which as the
  // first child would otherwise go first.
  capture_.dispose();
  qDeleteAll(findChildren<QWebEngineView*>(Qt::FindDirectChildrenOnly));
  for (ProductWebPage* page : findChildren<ProductWebPage*>(Qt::FindDirectChildrenOnly)) {
    page->disconnect(this);
    delete page;
  }
}

void ProductBrowser::message(const QString& text) {
  hint->setText(text);
  Q_EMIT status(text);
}

void ProductBrowser::login() {
  show();
  raise();
  const QUrl current = view->url();
  // A URL that is invalid or has no host means nothing is loaded yet, so the main page is loaded;
  // a page that is already open stays as it is.
  if (!current.isValid() || current.host().isEmpty()) view->setUrl(QUrl(qt_text(product::MAIN_WEB_PAGE_URL)));
  message(QString::fromUtf8(PRODUCT_BROWSER_LOGIN_MESSAGE));
}

void ProductBrowser::collect(const std::string& url, const std::vector<std::string>& kinds) {
  capture_.collect(url, kinds);
}

void ProductBrowser::waiting_for_categories(const std::string& labels) { capture_.waiting_for_categories(labels); }

void ProductBrowser::finish_collection() { capture_.finish_collection(); }

void ProductBrowser::cancel() { capture_.cancel(); }

std::vector<product::BrowserCookie> ProductBrowser::cookies() const { return cookies_.cookies(); }

// The window is hidden rather than closed, so the capture keeps running.
void ProductBrowser::closeEvent(QCloseEvent* event) {
  // Closing only hides: a capture goes on, and the next need shows it again.
  hide();
  event->ignore();
}

void ProductBrowser::shutdown() {
  // dispose() returns false once the capture has already been disposed, which makes every later
  // call do nothing.
  if (!capture_.dispose()) return;
  hide();
  // The page must not outlive its profile, which goes with the window.
  view->deleteLater();
  web_page->deleteLater();
  deleteLater();
}

}  // namespace kovra
