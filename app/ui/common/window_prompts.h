#pragma once
// The window's modal questions and warnings, the sign-in form and the
// desktop's URL opener, each replaceable so that tests answer them without a
// user or a browser.

#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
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

// E-mail and password as the user entered them.
using Credentials = std::pair<std::string, std::string>;

// One sign-in as the form and the account side share it. The form hands
// each accepted entry to attempt() and waits, its entries disabled, for the
// answer, which comes later through the event loop: refused() with the text
// to show (the form stays open for another try) or signed_in() (the form
// closes). Answers that come after the form closed reach no one.
class SignInExchange : public QObject {
  Q_OBJECT

 public:
  using Attempt = std::function<void(const Credentials&)>;
  explicit SignInExchange(Attempt attempt, QObject* parent = nullptr)
      : QObject(parent), attempt_(std::move(attempt)) {}
  void attempt(const Credentials& credentials) const {
    if (attempt_) attempt_(credentials);
  }

 Q_SIGNALS:
  void refused(const QString& text);
  void signed_in();

 private:
  Attempt attempt_;
};

// Runs a sign-in form over `exchange` until it closes, signed in or not.
using SignInPrompt = std::function<void(QWidget* parent, SignInExchange& exchange)>;
// Runs a new LoginDialog modally; its password field is emptied in every case.
void run_login_dialog(QWidget* parent, SignInExchange& exchange);

// Hands an address to the desktop; true when it reports success.
using UrlOpener = std::function<bool(const QUrl&)>;
bool open_with_desktop(const QUrl& url);

}  // namespace kovra
