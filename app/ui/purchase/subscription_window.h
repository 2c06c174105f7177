#pragma once
// What the main window uses of the purchase window: the four calls and the
// two signals of its session attempts, plus QDialog's own finished(int).
// SubscriptionDialog is the one real implementation; the main window's
// offscreen tests can give it a plain dialog instead, since the real one
// needs the web engine (and so a display).

#include <QDialog>
#include <QString>

namespace kovra {

class SubscriptionWindow : public QDialog {
  Q_OBJECT

 public:
  using QDialog::QDialog;

  // The opening state; ignored once disposed.
  virtual void set_loading() = 0;
  // Loads one client-session address: true when accepted, false when
  // refused (the window then shows why) or disposed.
  virtual bool load_session_url(const QString& address) = 0;
  // The error state with `message`, or a fixed text when the message may
  // not be shown; ignored once disposed.
  virtual void set_error(const QString& message) = 0;
  // Idempotent teardown; every way of closing runs it first.
  virtual void dispose() = 0;

 Q_SIGNALS:
  // "重新打开": answer with set_loading() and a new address.
  void retry_requested();
  // "我已完成支付，刷新权益", in every state.
  void refresh_requested();
};

}  // namespace kovra
