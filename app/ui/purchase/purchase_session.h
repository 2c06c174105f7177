#pragma once
// The main window's side of the purchase window: opens it for the signed-in
// account on the renewal or the purchase page, obtains a one-time session
// address for it as one account operation, answers its retry and refresh
// buttons, refreshes the entitlement when the user closes it, and closes it
// without a refresh when the program ends its use (sign-out, another
// identity, an invalid session, the window's close). The window is created
// only when the user opens it, one at a time, and deleted when it closes.
// Every member runs on the UI thread; the backend calls run on the window's
// worker pool through the account controller's runner.

#include <QObject>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/domain/account.h"
#include "app/ui/common/slot_guard.h"
#include "app/ui/purchase/subscription_window.h"

class QWidget;

namespace kovra {

class AccountController;
class AccountHeader;
class AccountSession;

inline constexpr std::string_view PURCHASE_SESSION_ERROR_TITLE = "购买页面连接失败";
inline constexpr std::string_view PURCHASE_REFRESH_ERROR_TITLE = "购买权益同步失败";

// Builds a new purchase window with `parent` and the caption `title`; it may
// throw when the web engine cannot be brought up.
using SubscriptionWindowFactory = std::function<SubscriptionWindow*(QWidget* parent, const QString& title)>;
// The real one (the web-engine dialog).
SubscriptionWindow* create_subscription_dialog(QWidget* parent, const QString& title);

class PurchaseSession : public QObject {
  Q_OBJECT

 public:
  // `window` is the purchase window's parent; the header's subscription
  // button gives its title.
  PurchaseSession(AccountController& account, std::shared_ptr<AccountSession> session, QWidget* window,
                  AccountHeader* header, SubscriptionWindowFactory factory, QObject* parent = nullptr);

  // The header's purchase button, the access prompt's purchase answer and
  // the sign-in's follow-up.
  void show_subscription();
  // Closing by the program: no refresh follows, a due one is dropped.
  void close_subscription();
  // Asks the server for the current entitlement now, or once the account
  // runner is free.
  void refresh_subscription_account();

  bool is_open() const { return !dialog_.isNull(); }
  SubscriptionWindow* window() const { return dialog_.data(); }

  void set_error_sink(ErrorSink sink) { error_sink_ = std::move(sink); }

 private:
  using Window = QPointer<SubscriptionWindow>;

  bool ours(const Window& dialog) const { return dialog && dialog == dialog_; }
  void request_subscription_session(const Window& dialog, const std::string& target);
  void on_subscription_session(const Window& dialog, std::string url);
  void on_subscription_session_error(const Window& dialog, const std::exception_ptr& error);
  void on_subscription_closed(const Window& dialog);
  void on_subscription_account(const AccountSnapshot& snapshot);
  void on_subscription_refresh_error(const std::exception_ptr& error);
  void navigation_notice(const QString& text, const QString& role);
  void guarded(const std::function<void()>& body);

  AccountController& account_;
  std::shared_ptr<AccountSession> session_;
  QWidget* window_;
  AccountHeader* header_;
  SubscriptionWindowFactory factory_;
  ErrorSink error_sink_;
  Window dialog_;
};

}  // namespace kovra
