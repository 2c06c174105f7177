/*
 * Drives the purchase window from the main window. show_subscription opens the window, or raises
 * the one already open, and request_subscription_session asks the backend off the UI thread for a
 * one-time address that on_subscription_session hands to the window. The window's retry signal
 * repeats that request. Its refresh signal and a close by the user run
 * refresh_subscription_account, whose snapshot or error goes back to the account controller.
 * dialog_ is the one live window: each handler carries the QPointer it was made for, and ours()
 * drops callbacks for a window that is gone or replaced. close_subscription clears dialog_ first,
 * so the finished handler that close() sets off does nothing.
 */
#include "app/ui/purchase/purchase_session.h"

#include <QPushButton>

#include "app/domain/bytes.h"
#include "app/domain/errors.h"
#include "app/services/account/account_session.h"
#include "app/ui/account/account_controller.h"
#include "app/ui/account/account_header.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/purchase/subscription_dialog.h"

namespace kovra {
namespace {

// Role sent with failure notices; success notices use "muted".
const QString ERROR_ROLE = QStringLiteral("error");

// A failure that client_error_of cannot read as a client error counts as INTERNAL_ERROR.
ErrorCode code_of(const std::exception_ptr& error) { return client_error_of(error, ErrorCode::INTERNAL_ERROR).code(); }

// Only these two codes end the signed-in session. The callers then let the account controller
// handle the error instead of showing it in the purchase window.
bool ends_the_session(ErrorCode code) {
  return code == ErrorCode::AUTH_REQUIRED || code == ErrorCode::ACCOUNT_DISABLED;
}

}  // namespace

// Default factory; the constructor falls back to it when it is given an empty one.
SubscriptionWindow* create_subscription_dialog(QWidget* parent, const QString& title) {
  return new SubscriptionDialog(parent, title);
}

PurchaseSession::PurchaseSession(AccountController& account, std::shared_ptr<AccountSession> session,
                                 QWidget* window, AccountHeader* header, SubscriptionWindowFactory factory,
                                 QObject* parent)
    : QObject(parent),
      account_(account),
      session_(std::move(session)),
      window_(window),
      header_(header),
      factory_(factory ? std::move(factory) : SubscriptionWindowFactory(create_subscription_dialog)) {}

// Wraps a slot body in run_guarded with the sink last set by set_error_sink.
void PurchaseSession::guarded(const std::function<void()>& body) { run_guarded(error_sink_, body); }

void PurchaseSession::navigation_notice(const QString& text, const QString& role) {
  account_.set_account_navigation_notice(text, role);
}

// ---- Opening ----

void PurchaseSession::show_subscription() {
  // A refused entry stops everything, including the login follow-up.
  if (account_.entry_refused()) return;
  const QString title = header_->subscription_button->text();
  const AccountState& state = account_.account();
  // Without an email or first-party links there is no account to buy for. Login is shown instead,
  // and once it succeeds this method runs again.
  if (state.email().empty() || !account_.links()) {
    account_.show_login_dialog([this] { show_subscription(); });
    return;
  }
  // One window at a time: a second call brings the existing window forward and does not ask for a
  // new session.
  if (dialog_) {
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
    return;
  }
  const FirstPartyLinks& links = *account_.links();
  // Subscriber and exhausted accounts get the renewal page, every other mode the purchase page.
  // The target is fixed for this window's life and reused by its retries.
  const bool renewing = state.mode() == AccountMode::SUBSCRIBER || state.mode() == AccountMode::EXHAUSTED;
  const std::string target = renewing ? links.renew() : links.purchase();

  SubscriptionWindow* created = nullptr;
  // A factory that throws, for example when the web engine cannot start, is handled the same as
  // one that returns null.
  try {
    created = factory_(window_, title);
  } catch (...) {
    created = nullptr;
  }
  if (!created) {
    navigation_notice(QStringLiteral("无法启动软件内购买窗口，请检查运行环境后重试"), ERROR_ROLE);
    return;
  }
  // Each handler captures this guarded pointer. It turns null if the window is deleted, and ours()
  // then rejects late callbacks.
  const Window dialog(created);
  dialog_ = dialog;
  // Window-modal: blocks the parent window only, not the whole application.
  created->setWindowModality(Qt::WindowModal);
  connect(created, &SubscriptionWindow::retry_requested, this,
          [this, dialog, target] { guarded([&] { request_subscription_session(dialog, target); }); });
  connect(created, &SubscriptionWindow::refresh_requested, this,
          [this] { guarded([this] { refresh_subscription_account(); }); });
  // finished fires for every way of closing; on_subscription_closed uses ours() to tell a user
  // close from a program close.
  connect(created, &QDialog::finished, this, [this, dialog](int) { guarded([&] { on_subscription_closed(dialog); }); });
  created->show();
  // The first attempt starts right after show, so the window shows its opening state while the
  // address is fetched.
  request_subscription_session(dialog, target);
}

// ---- The session address ----

void PurchaseSession::request_subscription_session(const Window& dialog, const std::string& target) {
  // Does nothing for a stale window, a refused entry or a signed-out account; a retry from an old
  // window therefore starts no call.
  if (account_.entry_refused() || !ours(dialog) || account_.account().email().empty()) return;
  account_.cancel_startup_reconnect(true);
  // navigation_active stays on until one of the two result handlers turns it off.
  account_.set_navigation_active(true);
  // set_loading withdraws the page's previous permission before a new address exists.
  dialog->set_loading();
  account_.set_account_busy(true, QStringLiteral("正在连接软件内购买与续费页面"));
  // The worker lambda holds its own copy of the shared_ptr, so the session stays alive while the
  // call runs off the UI thread.
  std::shared_ptr<AccountSession> session = session_;
  account_.run_account_call<std::string>(
      [session, target] { return session->create_web_session_url(target); },
      [this, dialog](const std::string& url) { on_subscription_session(dialog, url); },
      std::string(PURCHASE_SESSION_ERROR_TITLE),
      [this, dialog](const std::exception_ptr& error) { on_subscription_session_error(dialog, error); });
}

void PurchaseSession::on_subscription_session(const Window& dialog, std::string url) {
  // The address carries a one-time ticket: it goes to the window only and
  // this copy is wiped, whatever happens.
  struct Wipe {
    std::string& text;
    ~Wipe() { wipe(text); }
  } wipe_url{url};
  // Drops the address for a window that was closed or replaced, or after services closed; the Wipe
  // destructor still clears it.
  if (!ours(dialog) || account_.services_closed()) return;
  account_.set_navigation_active(false);
  bool loaded = false;
  try {
    // A throw while loading counts as a failed load.
    loaded = dialog->load_session_url(QString::fromStdString(url));
  } catch (...) {
    loaded = false;
  }
  if (!loaded) {
    const QString text = QStringLiteral("购买页面连接失败，请在窗口内重试");
    // The window is checked again before use, because the guarded pointer may have gone null
    // during the load call.
    if (dialog) dialog->set_error(text);
    navigation_notice(text, ERROR_ROLE);
    return;
  }
  navigation_notice(QStringLiteral("已在软件内打开购买与续费窗口"), QStringLiteral("muted"));
}

void PurchaseSession::on_subscription_session_error(const Window& dialog, const std::exception_ptr& error) {
  if (!ours(dialog) || account_.services_closed()) return;
  const ErrorCode code = code_of(error);
  account_.set_navigation_active(false);
  // Only AUTH_REQUIRED and ACCOUNT_DISABLED take this path; the window gets no error text of its
  // own.
  if (ends_the_session(code)) {
    // The account-error handling closes the window and changes the state.
    account_.on_account_error(std::string(PURCHASE_SESSION_ERROR_TITLE), error);
    navigation_notice(qt_text(user_message(code)), ERROR_ROLE);
    return;
  }
  QString text;
  // Network and internal failures get fixed texts that point to the window's retry button; every
  // other code shows its standard user message.
  if (code == ErrorCode::NETWORK_UNSTABLE) {
    text = QStringLiteral("购买页面连接失败，请检查网络后在窗口内重试");
  } else if (code == ErrorCode::INTERNAL_ERROR) {
    text = QStringLiteral("购买页面暂时无法连接，请在窗口内重试");
  } else {
    // The code's fixed message, never a policy text of the server.
    text = qt_text(user_message(code));
  }
  // The same text goes to the window's hint line and to the main window's notice.
  dialog->set_error(text);
  navigation_notice(text, ERROR_ROLE);
}

// ---- Closing ----

void PurchaseSession::on_subscription_closed(const Window& dialog) {
  if (!ours(dialog)) return;  // the program closed it
  // Cleared first, so is_open() turns false and a show_subscription during the refresh builds a
  // new window.
  dialog_ = nullptr;
  account_.set_navigation_active(false);
  // dispose is idempotent and has usually run already through closeEvent or done; deleteLater
  // frees the window after the current signal delivery.
  dialog->dispose();
  dialog->deleteLater();
  // Only a close by the user reaches here, so the entitlement is read again in case a payment was
  // completed.
  refresh_subscription_account();
}

void PurchaseSession::close_subscription() {
  // Copied before clearing, so ours() fails for the finished signal that close() sets off.
  const Window dialog = dialog_;
  dialog_ = nullptr;
  // A refresh waiting for the runner is dropped, because the program is ending the window's use.
  account_.set_subscription_refresh_due(false);
  if (!dialog) return;
  // close() emits finished at once; on_subscription_closed then finds no
  // window of its own and asks for no refresh.
  dialog->close();
  // The guarded pointer reads null if the window was destroyed during close(); then nothing is
  // left to dispose.
  if (!dialog) return;
  dialog->dispose();
  dialog->deleteLater();
}

// ---- The entitlement refresh ----

void PurchaseSession::refresh_subscription_account() {
  // With no account to refresh, any due refresh is also cleared.
  if (account_.services_closed() || account_.account().email().empty()) {
    account_.set_subscription_refresh_due(false);
    return;
  }
  // While another account call runs or a follow-up waits, the refresh is only marked due, not
  // started.
  if (account_.busy() || account_.follow_up_pending()) {
    account_.set_subscription_refresh_due(true);
    return;
  }
  account_.set_subscription_refresh_due(false);
  account_.set_navigation_active(true);
  account_.set_account_busy(true, QStringLiteral("正在向服务器刷新购买与续费权益"));
  std::shared_ptr<AccountSession> session = session_;
  // Both handlers turn navigation_active off again, so it never stays on after the call ends.
  account_.run_account_call<AccountSnapshot>(
      [session] { return session->refresh_account(); },
      [this](const AccountSnapshot& snapshot) { on_subscription_account(snapshot); },
      std::string(PURCHASE_REFRESH_ERROR_TITLE),
      [this](const std::exception_ptr& error) { on_subscription_refresh_error(error); });
}

void PurchaseSession::on_subscription_account(const AccountSnapshot& snapshot) {
  // The controller applies the snapshot before the notice confirms the refresh.
  account_.on_account_snapshot(snapshot);
  account_.set_navigation_active(false);
  navigation_notice(QStringLiteral("权益已从服务器刷新"), QStringLiteral("muted"));
}

void PurchaseSession::on_subscription_refresh_error(const std::exception_ptr& error) {
  account_.set_navigation_active(false);
  // The controller receives every refresh error. The notice shows the code's own message only when
  // the session ended, and otherwise a fixed text asking the user to refresh later.
  account_.on_account_error(std::string(PURCHASE_REFRESH_ERROR_TITLE), error);
  const ErrorCode code = code_of(error);
  const QString text =
      ends_the_session(code) ? qt_text(user_message(code)) : QStringLiteral("权益同步暂未完成，请稍后点击刷新权益");
  navigation_notice(text, ERROR_ROLE);
}

}  // namespace kovra
