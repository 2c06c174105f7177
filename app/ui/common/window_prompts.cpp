#include "app/ui/common/window_prompts.h"

#include <QDesktopServices>
#include <QMessageBox>

#include "app/ui/account/login_dialog.h"
#include "app/ui/common/yes_no_question.h"

namespace kovra {

bool WindowPrompts::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return ask_yes_no_question(parent, title, text);
}

// Texts may carry a server's message: always plain text, never markup.
void WindowPrompts::warn(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void run_login_dialog(QWidget* parent, SignInExchange& exchange) {
  LoginDialog dialog(parent);
  struct PasswordWipe {
    LoginDialog& dialog;
    ~PasswordWipe() { dialog.clear_password(); }
  } wipe{dialog};
  // The dialog stays on screen while the call runs; the connections end
  // with it, so a late answer after a close reaches nothing.
  QObject::connect(&dialog, &LoginDialog::submitted, &exchange,
                   [&dialog, &exchange](const std::string& email, const std::string& password) {
                     dialog.set_busy(true);
                     exchange.attempt(Credentials{email, password});
                   });
  QObject::connect(&exchange, &SignInExchange::refused, &dialog, &LoginDialog::show_refusal);
  QObject::connect(&exchange, &SignInExchange::signed_in, &dialog, &QDialog::accept);
  dialog.exec();
}

bool open_with_desktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace kovra
