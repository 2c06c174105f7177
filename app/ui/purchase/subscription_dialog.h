#pragma once
// The purchase window: the signed-in user buys or renews the plan in one
// locked-down web page (SubscriptionPage) inside a private web profile whose
// every request passes the request filter (SubscriptionRequests). On top of
// the page's own rules the window loads each client-session address at most
// once (at most 64 in its life), judges every address its view reaches
// again, gives a load 45 seconds to finish on an allowed page, and shows
// every failure as one line of text above the page. It never talks to the
// backend: its owner obtains the addresses and refreshes the account.
//
// Owner's calling order (all on the UI thread):
//   auto* dialog = new SubscriptionDialog(main_window, caption);
//   dialog->setWindowModality(Qt::WindowModal);
//   connect retry_requested, refresh_requested and finished; dialog->show();
//   per attempt: dialog->set_loading(); obtain an address off the UI thread;
//                dialog->load_session_url(address) (or set_error(message));
//   on finished: forget it, dispose() (already done) and deleteLater().
// Every way of closing ("关闭", Escape, the title bar, the page's own
// request, done(), close()) disposes the window first, exactly once.

#include <QString>

#include "app/services/purchase/purchase_window_rules.h"
#include "app/ui/purchase/subscription_window.h"

class QCloseEvent;
class QLabel;
class QPushButton;
class QTimer;
class QUrl;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

namespace kovra {

class SubscriptionPage;
class SubscriptionRequests;

class SubscriptionDialog final : public SubscriptionWindow {
  Q_OBJECT

 public:
  static constexpr int LOAD_TIMEOUT_MS = 45000;

  // Builds the web objects at once (so construction fails when the web
  // engine cannot be brought up) and leaves the window in its opening state,
  // not shown.
  explicit SubscriptionDialog(QWidget* parent = nullptr, const QString& title = QStringLiteral("购买 / 续费"));
  ~SubscriptionDialog() override;

  // The opening state: page stopped and hidden, session permission
  // withdrawn, "正在打开购买页面，请稍候…". Ignored once disposed.
  void set_loading() override;
  // Loads one client-session address: true when accepted and the view was
  // pointed at it; false when it is refused (not a client-session address of
  // the plan page, a ticket tried before, or 64 accepted already; the window
  // then shows "页面授权已失效，请重新打开购买页面。") or the window is disposed.
  bool load_session_url(const QString& address) override;
  // The error state with `message`, or the load-failure message when the
  // message is empty, longer than 300 characters, or holds "://" or
  // "client_ticket". Ignored once disposed.
  void set_error(const QString& message) override;
  // Idempotent teardown: the page is closed and deleted with the view, and
  // the private profile after them. Afterwards every call is ignored.
  void dispose() override;
  bool is_disposed() const { return disposed_; }

  void done(int result) override;

  // The parts the owner and the tests look at.
  QLabel* hint() const { return hint_; }
  QPushButton* return_button() const { return return_button_; }
  QPushButton* retry_button() const { return retry_button_; }
  QPushButton* refresh_button() const { return refresh_button_; }
  QPushButton* close_button() const { return close_button_; }
  QWebEngineView* view() const { return view_; }
  SubscriptionPage* web_page() const { return web_page_; }
  QWebEngineProfile* profile() const { return profile_; }
  SubscriptionRequests* requests() const { return requests_; }
  QTimer* load_timer() const { return timer_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_layout();
  void url_changed(const QUrl& url);
  void loading_changed(const QWebEngineLoadingInfo& info);
  void load_started();
  void load_finished(bool ok);
  void retry();
  void return_to_subscription();
  void show_error_text(const QString& text);

  bool disposed_ = false;
  purchase::SessionLedger attempted_;
  bool session_started_ = false;
  QWebEngineProfile* profile_ = nullptr;
  SubscriptionRequests* requests_ = nullptr;
  QWebEngineView* view_ = nullptr;
  SubscriptionPage* web_page_ = nullptr;
  QTimer* timer_ = nullptr;
  QLabel* hint_ = nullptr;
  QPushButton* return_button_ = nullptr;
  QPushButton* retry_button_ = nullptr;
  QPushButton* refresh_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
};

}  // namespace kovra
