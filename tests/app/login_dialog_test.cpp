#include "app/ui/account/login_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace kovra {
namespace {

TEST(LoginDialogTest, CredentialsTrimTheAddressButNotThePassword) {
  LoginDialog dialog;
  dialog.email_edit->setText(QStringLiteral("\u3000 user@example.com \t"));
  dialog.password_edit->setText(QStringLiteral("  pass  "));
  EXPECT_EQ(dialog.credentials(), std::make_pair(std::string("user@example.com"), std::string("  pass  ")));
  EXPECT_EQ(dialog.email_edit->text(), QStringLiteral("\u3000 user@example.com \t"));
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
  const Case cases[] = {
      {"   ", "pw", false}, {"user", "pw", false}, {"user@", "p", true}, {"a@b", "", false}, {"a@b", "   ", true}};
  for (const Case& c : cases) {
    LoginDialog dialog;
    EXPECT_EQ(dialog.notice_label->text().toStdString(), LoginDialog::INITIAL_NOTICE);
    dialog.email_edit->setText(QString::fromUtf8(c.email));
    dialog.password_edit->setText(QString::fromUtf8(c.password));
    dialog.login_button->click();
    EXPECT_EQ(dialog.result() == QDialog::Accepted, c.accepted) << c.email << "/" << c.password;
    if (!c.accepted) {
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
  dialog.email_edit->setText(QString(300, QLatin1Char('a')));
  EXPECT_EQ(dialog.email_edit->text().size(), 255);
  EXPECT_TRUE(dialog.login_button->isDefault());
  EXPECT_TRUE(LoginDialog::register_url().endsWith(QStringLiteral("/register")));
  EXPECT_TRUE(LoginDialog::forgot_password_url().endsWith(QStringLiteral("/forgot-password")));
  // The notice names no one system's key store.
  EXPECT_FALSE(dialog.notice_label->text().contains(QStringLiteral("Windows")));
}

}  // namespace
}  // namespace kovra
