/*
 * Tests the sign-in form: how it reads and trims what was typed, which entries it accepts, its
 * fixed size and limits, and the whole flow that run_login_dialog drives over a SignInExchange.
 * The LoginFormFlow fixture records each attempt together with the form's state at that moment. It
 * then runs `answer` on a later turn of the event loop, so a refusal, a success or an Escape acts
 * on the same open form after the send has returned. A watchdog rejects a form still open after
 * the wait limit, so a broken flow fails instead of hanging.
 */
#include "app/ui/account/login_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/ui/common/window_prompts.h"
#include "tests/support/wait_limit.h"

namespace kovra {
namespace {

TEST(LoginDialogTest, CredentialsTrimTheAddressButNotThePassword) {
  LoginDialog dialog;
  // The address is wrapped in an ideographic space and a tab, so the trim that credentials()
  // applies must cover Unicode whitespace and not only ASCII spaces.
  dialog.email_edit->setText(QStringLiteral("\u3000 user@example.com \t"));
  dialog.password_edit->setText(QStringLiteral("  pass  "));
  EXPECT_EQ(dialog.credentials(), std::make_pair(std::string("user@example.com"), std::string("  pass  ")));
  // Only the returned pair is trimmed; the edit keeps exactly what was typed.
  EXPECT_EQ(dialog.email_edit->text(), QStringLiteral("\u3000 user@example.com \t"));
  // clear_password empties the password alone and leaves the address, as a refused attempt needs.
  dialog.clear_password();
  EXPECT_TRUE(dialog.password_edit->text().isEmpty());
  EXPECT_EQ(dialog.email_edit->text(), QStringLiteral("\u3000 user@example.com \t"));
}

TEST(LoginDialogTest, OnlyPlausibleEntriesAcceptTheForm) {
  struct Case {
    const char* email;
    const char* password;
    bool accepted;
  };
  // After trimming, the address must be non-empty and contain '@', and nothing after the '@' is
  // checked ("user@" passes). The password is not trimmed and only has to be non-empty, so "   "
  // is accepted and "" is not.
  const Case cases[] = {
      {"   ", "pw", false}, {"user", "pw", false}, {"user@", "p", true}, {"a@b", "", false}, {"a@b", "   ", true}};
  for (const Case& c : cases) {
    // Each case gets a fresh dialog, so one case's warning cannot spoil the next case's
    // initial-notice check.
    LoginDialog dialog;
    EXPECT_EQ(dialog.notice_label->text().toStdString(), LoginDialog::INITIAL_NOTICE);
    int submitted = 0;
    // The connection ends with the dialog at the end of each iteration, so the captured counter is
    // never used after it goes out of scope.
    QObject::connect(&dialog, &LoginDialog::submitted, [&submitted] { ++submitted; });
    dialog.email_edit->setText(QString::fromUtf8(c.email));
    dialog.password_edit->setText(QString::fromUtf8(c.password));
    dialog.login_button->click();
    EXPECT_EQ(submitted, c.accepted ? 1 : 0) << c.email << "/" << c.password;
    EXPECT_NE(dialog.result(), QDialog::Accepted);  // only a sign-in closes it
    if (!c.accepted) {
      // Rejected entries show the fixed warning text and set the "warning" role property that
      // styling reads.
      EXPECT_EQ(dialog.notice_label->text(), "请输入有效邮箱和密码");
      EXPECT_EQ(dialog.notice_label->property("role").toString(), "warning");
    }
  }
}

TEST(LoginDialogTest, TheFormHasItsFixedShapeAndLimits) {
  LoginDialog dialog;
  EXPECT_EQ(dialog.size(), QSize(460, 520));
  EXPECT_EQ(dialog.windowTitle(), "RudadAzIvuzireduv - 登录");
  EXPECT_EQ(dialog.password_edit->echoMode(), QLineEdit::Password);
  // The edit keeps 300 typed characters down to 255, so the address has a maximum length.
  dialog.email_edit->setText(QString(300, QLatin1Char('a')));
  EXPECT_EQ(dialog.email_edit->text().size(), 255);
  // Because the login button is the default button, Return in either edit submits the form, which
  // both flow tests rely on.
  EXPECT_TRUE(dialog.login_button->isDefault());
  EXPECT_TRUE(LoginDialog::register_url().endsWith(QStringLiteral("/register")));
  EXPECT_TRUE(LoginDialog::forgot_password_url().endsWith(QStringLiteral("/forgot-password")));
  // The notice names no one system's key store.
  EXPECT_FALSE(dialog.notice_label->text().contains(QStringLiteral("Windows")));
}

// The real form, run as the window runs it, over an exchange that answers
// later through the event loop as the account side does.
class LoginFormFlow : public ::testing::Test {
 protected:
  struct Seen {
    bool busy;
    bool entries_enabled;
    QString notice;
  };
  QWidget parent;
  std::vector<Credentials> attempts;
  std::vector<Seen> seen_at_attempt;
  std::function<void(SignInExchange&, LoginDialog&)> answer;  // runs on the next turn of the loop
  // Records the credentials and the form's state at send time, then defers `answer` with a
  // zero-delay timer. The reply therefore comes after the send returns, as a network answer would.
  SignInExchange exchange{[this](const Credentials& credentials) {
    attempts.push_back(credentials);
    // The form is found by search because run_login_dialog creates it as a child of `parent`; the
    // fixture holds no pointer of its own.
    LoginDialog* form = dialog();
    seen_at_attempt.push_back({form->busy(), form->email_edit->isEnabled() || form->password_edit->isEnabled() ||
                                                 form->login_button->isEnabled(),
                               form->notice_label->text()});
    QTimer::singleShot(0, &exchange, [this, form] { answer(exchange, *form); });
  }};

  // Returns null once the form has closed and been deleted, which the tests check to show it is
  // gone.
  LoginDialog* dialog() { return parent.findChild<LoginDialog*>(); }

  // Runs the form; `first` fills it once it is open. A form still open
  // after the wait limit is closed, so a broken flow fails instead of
  // hanging.
  void run(const std::function<void(LoginDialog&)>& first) {
    // Queued so that it runs only after run_login_dialog has built the form and entered its loop.
    QTimer::singleShot(0, &parent, [this, first] { first(*dialog()); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &parent, [this] {
      ADD_FAILURE() << "gave up after 60 s waiting for the form to close";
      if (LoginDialog* form = dialog()) form->reject();
    });
    watchdog.start(testing::WAIT_LIMIT);
    run_login_dialog(&parent, exchange);
  }
};

TEST_F(LoginFormFlow, ARefusalLeavesTheFormOpenWithTheEmailAndASuccessClosesIt) {
  const QString refusal = QStringLiteral("账号或密码错误");
  int refusals_shown = 0;
  // The checks run right after refused is emitted, so the form must reset inside that handler.
  // Typing "right" and pressing Return then sends a second attempt, and that attempt and any later
  // one are answered with signed_in, which closes the form.
  answer = [&](SignInExchange& exchange, LoginDialog& form) {
    if (attempts.size() == 1) {
      Q_EMIT exchange.refused(refusal);
      // The same form, usable again: the e-mail as typed, the password
      // gone, the refusal in its notice.
      ++refusals_shown;
      EXPECT_TRUE(form.isVisible());
      EXPECT_FALSE(form.busy());
      EXPECT_TRUE(form.email_edit->isEnabled() && form.password_edit->isEnabled() && form.login_button->isEnabled());
      // The edit keeps the spaces typed around the address, while the recorded attempts hold the
      // trimmed one.
      EXPECT_EQ(form.email_edit->text(), QStringLiteral(" user@example.com "));
      EXPECT_TRUE(form.password_edit->text().isEmpty());
      EXPECT_EQ(form.notice_label->text(), refusal);
      EXPECT_EQ(form.notice_label->property("role").toString(), "warning");
      QTest::keyClicks(form.password_edit, QStringLiteral("right"));
      QTest::keyClick(form.password_edit, Qt::Key_Return);
      return;
    }
    Q_EMIT exchange.signed_in();
  };
  run([](LoginDialog& form) {
    QTest::keyClicks(form.email_edit, QStringLiteral(" user@example.com "));
    QTest::keyClicks(form.password_edit, QStringLiteral("wrong"));
    QTest::mouseClick(form.login_button, Qt::LeftButton);
  });
  EXPECT_EQ(refusals_shown, 1);
  EXPECT_EQ(attempts, (std::vector<Credentials>{{"user@example.com", "wrong"}, {"user@example.com", "right"}}));
  ASSERT_EQ(seen_at_attempt.size(), 2u);
  // Both attempts saw the form busy, every entry disabled and the busy notice, so it could not
  // send twice.
  for (const Seen& seen : seen_at_attempt) {
    EXPECT_TRUE(seen.busy);
    EXPECT_FALSE(seen.entries_enabled);
    EXPECT_EQ(seen.notice.toStdString(), LoginDialog::BUSY_NOTICE);
  }
  EXPECT_EQ(dialog(), nullptr);  // closed and gone
}

TEST_F(LoginFormFlow, EscapeWhileTheCallRunsClosesTheFormAndTheLateAnswerReachesNothing) {
  answer = [](SignInExchange&, LoginDialog& form) { QTest::keyClick(&form, Qt::Key_Escape); };
  run([](LoginDialog& form) {
    form.email_edit->setText(QStringLiteral("user@example.com"));
    form.password_edit->setText(QStringLiteral("pw"));
    QTest::keyClick(form.password_edit, Qt::Key_Return);
  });
  EXPECT_EQ(attempts.size(), 1u);
  EXPECT_EQ(dialog(), nullptr);
  // Both answers arrive after the form is deleted; the test passes only if they reach nothing.
  Q_EMIT exchange.refused(QStringLiteral("late"));
  Q_EMIT exchange.signed_in();
}

}  // namespace
}  // namespace kovra
