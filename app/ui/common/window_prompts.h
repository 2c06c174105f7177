#pragma once
// The window's modal questions and warnings, the sign-in form and the
// desktop's URL opener, each replaceable so that tests answer them without a
// user or a browser.

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class QWidget;

namespace kovra {

class WindowPrompts {
 public:
  virtual ~WindowPrompts() = default;
  // A Yes/No question whose default is No; true only for Yes.
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);
  // A warning box with its OK button.
  virtual void warn(QWidget* parent, const QString& title, const QString& text);
};

// E-mail and password, or nothing when the user closed the form.
using Credentials = std::pair<std::string, std::string>;
// What the sign-in form opens with: nothing for a first attempt; after a
// refused one, the e-mail typed then and why it was refused.
struct SignInRetry {
  std::string email;
  QString refusal;
};
using SignInPrompt = std::function<std::optional<Credentials>(QWidget* parent, const SignInRetry& retry)>;
// Runs a new LoginDialog modally; its password field is emptied in every case.
std::optional<Credentials> run_login_dialog(QWidget* parent, const SignInRetry& retry);

// Hands an address to the desktop; true when it reports success.
using UrlOpener = std::function<bool(const QUrl&)>;
bool open_with_desktop(const QUrl& url);

}  // namespace kovra
