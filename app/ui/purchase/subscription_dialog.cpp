/*
 * Builds and runs the purchase window: a private web profile with a request filter, a locked-down
 * page in a view, one single-shot load timer, a hint line and four buttons. The owner drives it
 * through set_loading, load_session_url and set_error. The view's urlChanged and loadingChanged
 * signals move it between the opening, loading, shown and error states, and the session ledger
 * attempted_ decides which addresses may load. disposed_ gates every method, and dispose ties the
 * profile's deletion to the view's destruction, so page and profile go in that order.
 */
#include "app/ui/purchase/subscription_dialog.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "app/services/purchase/purchase_navigation.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/purchase/purchase_page.h"
#include "app/ui/purchase/purchase_requests.h"
#include "app/ui/widgets/icons.h"

namespace kovra {
namespace {

// Hint texts for the opening, loading and shown states; error texts come from
// purchase::shown_error instead.
constexpr std::string_view OPENING = "正在打开购买页面，请稍候…";
constexpr std::string_view PAGE_LOADING = "正在加载页面…";
constexpr std::string_view PAGE_SHOWN = "支付完成后请刷新权益，以服务器返回的结果为准。";

const char* const STYLE_SHEET =
    "QDialog { background: #F4F6FB; }"
    "QLabel { color: #52647A; padding: 4px 0; }"
    "QPushButton { color: #263247; background: white; border: 1px solid #DCE3EE;"
    " border-radius: 7px; padding: 8px 14px; }"
    "QPushButton:hover { background: #EEF2FF; }"
    "QPushButton:disabled { color: #8B97AA; background: #F1F4F8; }"
    "QPushButton#subscriptionRefresh { color: white; background: #4F46E5; border: none; }";

// The same fully encoded form the request filter judges, so view and filter compare identical
// strings.
std::string encoded_text(const QUrl& url) { return url.toEncoded(QUrl::FullyEncoded).toStdString(); }

QPushButton* make_button(const char* caption, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  // Without autoDefault, a focused button does not become the dialog's default and Enter does not
  // press it.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

SubscriptionDialog::SubscriptionDialog(QWidget* parent, const QString& title) : SubscriptionWindow(parent) {
  setWindowTitle(title);
  setWindowIcon(application_icon());
  setFont(QFont(QStringLiteral("Microsoft YaHei UI"), 10));
  setStyleSheet(QString::fromUtf8(STYLE_SHEET));
  resize(1080, 760);
  setMinimumSize(720, 520);

  // A private profile: no storage name makes it off the record, so nothing
  // of the purchase (cookies, cache, permissions) outlives the window.
  profile_ = new QWebEngineProfile(this);
  profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setHttpAcceptLanguage(QStringLiteral("zh-CN,zh;q=0.9"));
  // Every download is cancelled; the window saves no files.
  connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
          [](QWebEngineDownloadRequest* download) { download->cancel(); });

  // The filter is in place before the page can send anything.
  requests_ = new SubscriptionRequests(profile_);
  profile_->setUrlRequestInterceptor(requests_);

  view_ = new QWebEngineView(this);
  view_->setContextMenuPolicy(Qt::NoContextMenu);
  // The page is given the filter, which it marks once a payment starts; url_changed later reads
  // that mark.
  web_page_ = new SubscriptionPage(profile_, view_, requests_);
  view_->setPage(web_page_);

  // Every refusal the page reports becomes the blocked message and hides the view.
  connect(web_page_, &SubscriptionPage::blocked, this, [this] { set_error(qt_text(purchase::BLOCKED)); });
  connect(web_page_, &QWebEnginePage::renderProcessTerminated, this,
          [this] { set_error(qt_text(purchase::LOAD_ERROR)); });
  // A close requested by the page takes the normal close path, so closeEvent disposes the window.
  connect(web_page_, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
  connect(web_page_, &QWebEnginePage::loadingChanged, this, &SubscriptionDialog::loading_changed);
  connect(view_, &QWebEngineView::urlChanged, this, &SubscriptionDialog::url_changed);

  timer_ = new QTimer(this);
  timer_->setObjectName(QStringLiteral("subscriptionLoadTimer"));
  // One timer covers both waiting for the address's load to start and each page load; every state
  // change stops or restarts it.
  timer_->setSingleShot(true);
  timer_->setInterval(LOAD_TIMEOUT_MS);
  connect(timer_, &QTimer::timeout, this, [this] { set_error(qt_text(purchase::LOAD_ERROR)); });

  build_layout();
  // Starts in the opening state: view hidden, retry disabled, return disabled because no session
  // has started.
  set_loading();
}

// A deletion without a close still tears down in the same order; dispose is a no-op if it already
// ran.
SubscriptionDialog::~SubscriptionDialog() { dispose(); }

void SubscriptionDialog::build_layout() {
  hint_ = new QLabel(this);
  hint_->setTextFormat(Qt::PlainText);
  hint_->setWordWrap(true);

  return_button_ = make_button("返回套餐", this);
  retry_button_ = make_button("重新打开", this);
  refresh_button_ = make_button("我已完成支付，刷新权益", this);
  refresh_button_->setObjectName(QStringLiteral("subscriptionRefresh"));
  close_button_ = make_button("关闭", this);

  auto* buttons = new QHBoxLayout();
  buttons->addWidget(return_button_);
  buttons->addWidget(retry_button_);
  buttons->addWidget(refresh_button_);
  buttons->addWidget(close_button_);
  // A stretch at index 2 keeps return and retry on the left and pushes refresh and close to the
  // right.
  buttons->insertStretch(2, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 16);
  layout->addWidget(hint_);
  layout->addLayout(buttons);
  // Stretch factor 1: the view takes all extra height.
  layout->addWidget(view_, 1);

  connect(return_button_, &QPushButton::clicked, this, &SubscriptionDialog::return_to_subscription);
  connect(retry_button_, &QPushButton::clicked, this, &SubscriptionDialog::retry);
  connect(refresh_button_, &QPushButton::clicked, this, &SubscriptionDialog::refresh_requested);
  connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
}

void SubscriptionDialog::set_loading() {
  if (disposed_) return;
  timer_->stop();
  view_->stop();
  // No session permission while nothing is loading.
  web_page_->set_bridge_permission(std::nullopt);
  view_->hide();
  hint_->setText(qt_text(OPENING));
  retry_button_->setEnabled(false);
  // Return is offered only after some address was accepted in this window.
  return_button_->setEnabled(session_started_);
}

bool SubscriptionDialog::load_session_url(const QString& address) {
  if (disposed_) return false;
  std::optional<std::string> fingerprint;
  try {
    // admit yields the fingerprint that the page is then allowed to use, or nothing when it
    // refuses the address; a throw counts as a refusal.
    fingerprint = attempted_.admit(address.toStdString());
  } catch (...) {
    fingerprint.reset();
  }
  if (!fingerprint) {
    set_error(qt_text(purchase::SESSION_EXPIRED));
    return false;
  }
  set_loading();
  // After set_loading, which withdraws any permission.
  web_page_->set_bridge_permission(std::move(fingerprint));
  session_started_ = true;
  // Covers the wait until the page load starts; load_started then restarts it for the load itself.
  timer_->start(LOAD_TIMEOUT_MS);
  // Parsed strictly, so a malformed address gives an invalid URL instead of a patched-up one.
  view_->setUrl(QUrl(address, QUrl::StrictMode));
  return true;
}

void SubscriptionDialog::set_error(const QString& message) {
  if (disposed_) return;
  timer_->stop();
  // The permission is withdrawn before the view stops, so the page cannot use it in the error
  // state.
  web_page_->set_bridge_permission(std::nullopt);
  view_->stop();
  view_->hide();
  // purchase::shown_error decides whether the message itself or the fixed load-failure text is
  // shown.
  hint_->setText(qt_text(purchase::shown_error(utf8_text(message))));
  retry_button_->setEnabled(true);
  return_button_->setEnabled(session_started_);
}

void SubscriptionDialog::dispose() {
  if (disposed_) return;
  // Set first, so anything the teardown sets off returns early.
  disposed_ = true;
  timer_->stop();
  web_page_->mark_closed();
  web_page_->set_bridge_permission(std::nullopt);
  // The ledger is emptied together with the page's permission.
  attempted_.clear();
  view_->stop();
  view_->hide();
  // The profile must outlive the page inside the view: detached from the
  // window, it goes only once the view (and the page with it) is gone.
  QWebEngineProfile* profile = profile_;
  profile->setParent(nullptr);
  // The connection's context is the profile itself, which stays alive until the view's destroyed
  // signal fires and queues its deletion.
  connect(view_, &QObject::destroyed, profile, [profile] { profile->deleteLater(); });
  view_->deleteLater();
  // Every other method returns on disposed_ before it touches these pointers.
  view_ = nullptr;
  web_page_ = nullptr;
  profile_ = nullptr;
  requests_ = nullptr;
}

void SubscriptionDialog::done(int result) {
  // Disposes before QDialog ends the dialog and emits finished, so the owner's handler sees a
  // disposed window.
  dispose();
  SubscriptionWindow::done(result);
}

void SubscriptionDialog::closeEvent(QCloseEvent* event) {
  // The title bar, Escape and close() all pass here; teardown comes before QDialog's own handling.
  dispose();
  SubscriptionWindow::closeEvent(event);
}

void SubscriptionDialog::url_changed(const QUrl& url) {
  if (disposed_) return;
  // Defaults to BLOCK, so a throw while judging blocks the address.
  purchase::ViewAddressVerdict verdict = purchase::ViewAddressVerdict::BLOCK;
  try {
    verdict =
        purchase::judge_view_address(encoded_text(url), session_started_, attempted_, requests_->payment_started());
  } catch (...) {
    verdict = purchase::ViewAddressVerdict::BLOCK;
  }
  switch (verdict) {
    case purchase::ViewAddressVerdict::FINE:
      return;
    case purchase::ViewAddressVerdict::BLOCK:
      set_error(qt_text(purchase::BLOCKED));
      return;
    case purchase::ViewAddressVerdict::RETURN_TO_PLANS:
      // Queued to the next event-loop turn instead of navigating from inside urlChanged.
      QTimer::singleShot(0, web_page_, &SubscriptionPage::return_to_subscription);
      return;
  }
}

void SubscriptionDialog::loading_changed(const QWebEngineLoadingInfo& info) {
  if (disposed_) return;
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
      // A navigation the page refused starts no page: the window keeps
      // what it shows (the blocked message) and runs no load timer.
      if (!web_page_->refused_navigation(info.url())) load_started();
      return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      // A page outside the allow-list never shows, even when it loaded.
      if (purchase::allowed_navigation(encoded_text(web_page_->url()))) load_finished(true);
      return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      // Only a failure of what the page asked for: a refused side load, or
      // the end of a navigation the page refused, is not a failed page.
      if (info.url() == web_page_->requestedUrl() && !web_page_->refused_navigation(info.url())) {
        load_finished(false);
      }
      return;
    default:
      return;
  }
}

void SubscriptionDialog::load_started() {
  if (disposed_) return;
  hint_->setText(qt_text(PAGE_LOADING));
  // Each started load gets its own LOAD_TIMEOUT_MS of 45 s.
  timer_->start(LOAD_TIMEOUT_MS);
}

void SubscriptionDialog::load_finished(bool ok) {
  if (disposed_) return;
  timer_->stop();
  if (!ok) {
    set_error(qt_text(purchase::LOAD_ERROR));
    return;
  }
  // Only here is the view shown. Retry and return are both enabled, since an allowed page loaded.
  view_->show();
  hint_->setText(qt_text(PAGE_SHOWN));
  retry_button_->setEnabled(true);
  return_button_->setEnabled(true);
}

void SubscriptionDialog::retry() {
  if (disposed_) return;
  // The window only signals; the owner runs the new attempt.
  Q_EMIT retry_requested();
}

void SubscriptionDialog::return_to_subscription() {
  // Before any address has been accepted there is no plan page to return to.
  if (disposed_ || !session_started_) return;
  view_->show();
  web_page_->return_to_subscription();
}

}  // namespace kovra
