#include "app/ui/common/window_prompts.h"

#include <QDesktopServices>
#include <QMessageBox>

#include "app/ui/account/login_dialog.h"

namespace kovra {

// Texts may carry a server's message: always plain text, never markup.
bool WindowPrompts::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void WindowPrompts::warn(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

std::optional<Credentials> run_login_dialog(QWidget* parent, const SignInRetry& retry) {
  LoginDialog dialog(parent);
  if (!retry.refusal.isEmpty()) dialog.show_refusal(retry.email, retry.refusal);
  struct PasswordWipe {
    LoginDialog& dialog;
    ~PasswordWipe() { dialog.clear_password(); }
  } wipe{dialog};
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.credentials();
}

bool open_with_desktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace kovra
