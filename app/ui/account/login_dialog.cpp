/*
 * Modal sign-in dialog that collects an email and a password and passes them to its owner through
 * submitted; it contacts no server itself. accept_if_valid runs on the login button or on Return
 * in either field, checks the entries and emits submitted. The owner calls set_busy while its
 * request runs, and show_refusal when the request fails, which re-enables the fields and clears
 * the password. The register and forgot-password links open pages on the first-party web host.
 * set_notice drives a single notice label whose role property switches its style.
 */
#include "app/ui/account/login_dialog.h"

#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/domain/text.h"
#include "app/theme/style_sheet.h"
#include "app/ui/common/first_party_web_host.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/widgets/icons.h"

namespace kovra {
namespace {

// Selectors match the object names set below; the sessionNotice[role="warning"] rule applies when
// set_notice passes the warning role.
const char* const LOGIN_STYLE =
    "QDialog { background: #F4F6FB; font-family: \"Microsoft YaHei UI\", \"Microsoft YaHei\", \"Segoe UI\", "
    "sans-serif; }"
    "QFrame#loginCard { background: #FFFFFF; border: 1px solid #DBE3EF; border-radius: 16px; }"
    "QLabel#loginBrand { color: #111827; font-size: 24px; font-weight: 800; }"
    "QLabel#loginSubtitle, QLabel#loginHint { color: #64748B; font-size: 13px; }"
    "QLabel#loginSection { color: #111827; font-size: 15px; font-weight: 700; }"
    "QLabel#sessionNotice { color: #52647A; background: #F8FAFC; border: 1px solid #E2E8F0; border-radius: 9px; "
    "padding: 9px 11px; font-size: 12px; }"
    "QLabel#sessionNotice[role=\"warning\"] { color: #B45309; background: #FFF7ED; border-color: #FED7AA; }"
    "QLineEdit { min-height: 28px; padding: 9px 12px; color: #111827; background: #F8FAFC; border: 1px solid "
    "#D5DEEB; border-radius: 10px; font-size: 14px; }"
    "QLineEdit:focus { background: #FFFFFF; border-color: #3154D4; }"
    "QPushButton#loginPrimary { min-height: 28px; padding: 9px 18px; color: #FFFFFF; background: #111318; border: "
    "none; border-radius: 8px; font-size: 14px; font-weight: 700; }"
    "QPushButton#loginPrimary:hover { background: #242833; }"
    "QPushButton#loginLink { min-height: 22px; padding: 2px 0; color: #3154D4; background: transparent; border: "
    "none; font-size: 13px; font-weight: 700; }"
    "QPushButton#loginLink:hover { color: #111318; text-decoration: underline; }";

// Every URL in the dialog, and every mention of the site, goes through this one host.
QString web_site() { return first_party_web_host(); }

QLabel* plain_label(const QString& text, const char* object_name) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setObjectName(QString::fromLatin1(object_name));
  return label;
}

}  // namespace

QString LoginDialog::register_url() { return QStringLiteral("https://") + web_site() + QStringLiteral("/register"); }

QString LoginDialog::forgot_password_url() {
  return QStringLiteral("https://") + web_site() + QStringLiteral("/forgot-password");
}

LoginDialog::LoginDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("RudadAzIvuzireduv - 登录"));
  setWindowIcon(application_icon());
  setFixedSize(460, 520);
  setModal(true);
  // Set on the dialog, so it styles only this dialog and its children.
  setStyleSheet(QString::fromUtf8(LOGIN_STYLE));

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(28, 24, 28, 24);
  root->setSpacing(17);

  auto* brand_row = new QHBoxLayout();
  brand_row->setSpacing(10);
  auto* logo = new QLabel();
  logo->setFixedSize(36, 36);
  logo->setAlignment(Qt::AlignCenter);
  logo->setPixmap(
      icon_pixmap(QStringLiteral("brand"), 34, QString::fromLatin1(KOVRA_BLUE), QString::fromLatin1(KOVRA_ORANGE)));
  brand_row->addWidget(logo);
  auto* brand_text = new QVBoxLayout();
  brand_text->setSpacing(1);
  brand_text->addWidget(plain_label(QStringLiteral("RudadAzIvuzireduv"), "loginBrand"));
  brand_text->addWidget(plain_label(QStringLiteral("AI 视频素材智能获取工具"), "loginSubtitle"));
  brand_row->addLayout(brand_text);
  brand_row->addStretch();
  root->addLayout(brand_row);

  auto* card = new QFrame();
  card->setObjectName(QStringLiteral("loginCard"));
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(28, 23, 28, 22);
  card_layout->setSpacing(11);
  card_layout->addWidget(plain_label(QStringLiteral("登录到您的账号"), "loginSection"));
  QLabel* hint = plain_label(
      QStringLiteral("请输入您在 %1 注册的账号和密码，登录后将同步当前产品的使用权益。").arg(web_site()), "loginHint");
  hint->setWordWrap(true);
  card_layout->addWidget(hint);
  card_layout->addSpacing(5);

  email_edit = new QLineEdit();
  email_edit->setPlaceholderText(QStringLiteral("邮箱"));
  email_edit->setClearButtonEnabled(true);
  // Length caps; the field stops accepting input beyond them.
  email_edit->setMaxLength(255);
  card_layout->addWidget(email_edit);

  password_edit = new QLineEdit();
  password_edit->setPlaceholderText(QStringLiteral("密码"));
  password_edit->setEchoMode(QLineEdit::Password);
  password_edit->setMaxLength(128);
  card_layout->addWidget(password_edit);

  // This one label is reused for the initial, busy, invalid-entry and refusal messages.
  notice_label = plain_label(QString::fromUtf8(INITIAL_NOTICE), "sessionNotice");
  notice_label->setWordWrap(true);
  card_layout->addWidget(notice_label);

  login_button = new QPushButton(QStringLiteral("登录"));
  login_button->setObjectName(QStringLiteral("loginPrimary"));
  // Default button, so Enter activates login; the links below turn autoDefault off so that
  // focusing them never takes over that role.
  login_button->setDefault(true);
  card_layout->addWidget(login_button);
  card_layout->addStretch();

  auto* links = new QHBoxLayout();
  register_button = new QPushButton(QStringLiteral("立即注册"));
  forgot_button = new QPushButton(QStringLiteral("忘记密码"));
  for (QPushButton* link : {register_button, forgot_button}) {
    link->setObjectName(QStringLiteral("loginLink"));
    link->setCursor(Qt::PointingHandCursor);
    link->setAutoDefault(false);
  }
  links->addWidget(register_button, 0, Qt::AlignLeft);
  links->addStretch();
  links->addWidget(forgot_button, 0, Qt::AlignRight);
  card_layout->addLayout(links);
  root->addWidget(card, 1);

  // All three triggers lead to one check, so Return and the button behave the same.
  connect(email_edit, &QLineEdit::returnPressed, this, &LoginDialog::accept_if_valid);
  connect(password_edit, &QLineEdit::returnPressed, this, &LoginDialog::accept_if_valid);
  connect(login_button, &QPushButton::clicked, this, &LoginDialog::accept_if_valid);
  connect(register_button, &QPushButton::clicked, this, [this] { open_first_party_page(register_url()); });
  connect(forgot_button, &QPushButton::clicked, this, [this] { open_first_party_page(forgot_password_url()); });
}

std::pair<std::string, std::string> LoginDialog::credentials() const {
  // The email is trimmed of white space but the password is kept exactly as typed; both are
  // returned as UTF-8.
  return {text::strip_white_space(utf8_text(email_edit->text())), utf8_text(password_edit->text())};
}

void LoginDialog::clear_password() { password_edit->clear(); }

// The links stay enabled; busy_ alone makes accept_if_valid ignore further submissions.
void LoginDialog::set_busy(bool busy) {
  busy_ = busy;
  for (QWidget* entry : {static_cast<QWidget*>(email_edit), static_cast<QWidget*>(password_edit),
                         static_cast<QWidget*>(login_button)}) {
    entry->setEnabled(!busy);
  }
  // Clearing busy leaves the last notice in place; show_refusal then replaces it.
  if (busy) set_notice(QString::fromUtf8(BUSY_NOTICE));
}

void LoginDialog::show_refusal(const QString& refusal) {
  // The fields are re-enabled before focus moves to the password, since a disabled field cannot
  // take focus.
  set_busy(false);
  clear_password();
  set_notice(refusal, QStringLiteral("warning"));
  password_edit->setFocus();
}

void LoginDialog::accept_if_valid() {
  if (busy_) return;
  const auto [email, password] = credentials();
  // A minimal check: a trimmed email containing '@' and any non-empty password, so " a@b " passes
  // as "a@b". The dialog is not closed here; the owner decides what happens next.
  if (!email.empty() && email.find('@') != std::string::npos && !password.empty()) {
    Q_EMIT submitted(email, password);
    return;
  }
  set_notice(QString::fromUtf8(INVALID_ENTRIES_NOTICE), QStringLiteral("warning"));
}

void LoginDialog::set_notice(const QString& text, const QString& role) {
  notice_label->setText(text);
  set_style_property(notice_label, "role", role);
}

void LoginDialog::open_first_party_page(const QString& url) {
  // openUrl returns false when no handler opens the link; the notice then names the host so the
  // user can visit it by hand.
  if (!QDesktopServices::openUrl(QUrl(url))) {
    set_notice(QStringLiteral("无法打开网页，请手动访问 %1").arg(web_site()), QStringLiteral("warning"));
  }
}

}  // namespace kovra
