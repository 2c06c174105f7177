#pragma once
// The modal sign-in form: brand, e-mail and password, a local plausibility
// check, and links to the service's registration and password-reset pages in
// the default browser. It does no network work: an entry that passes the
// check goes out through submitted(), and the form stays open, busy, until
// its owner answers with show_refusal() or closes it. It keeps the password
// only in its field until clear_password().

#include <QDialog>
#include <QString>
#include <string>
#include <utility>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kovra {

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  static QString register_url();
  static QString forgot_password_url();
  static constexpr const char* INITIAL_NOTICE = "默认保持登录：登录会话由系统安全存储保护，密码不会保存在本地。";
  static constexpr const char* INVALID_ENTRIES_NOTICE = "请输入有效邮箱和密码";
  static constexpr const char* BUSY_NOTICE = "正在安全登录 Kovra 账号";

  explicit LoginDialog(QWidget* parent = nullptr);

  // The e-mail trimmed of white space (the full-width space too) and the
  // password exactly as typed; the fields are not changed.
  std::pair<std::string, std::string> credentials() const;
  void clear_password();
  // While the sign-in call runs: the entries and the sign-in button are
  // disabled and the notice says the call is under way.
  void set_busy(bool busy);
  bool busy() const { return busy_; }
  // After a refused sign-in: usable again, the e-mail kept, the password
  // emptied, the refusal in the notice and the focus in the password field.
  void show_refusal(const QString& refusal);

  QLineEdit* email_edit;
  QLineEdit* password_edit;
  QLabel* notice_label;
  QPushButton* login_button;
  QPushButton* register_button;
  QPushButton* forgot_button;

 Q_SIGNALS:
  // An entry that passed the local check: the trimmed e-mail and the
  // password as typed.
  void submitted(const std::string& email, const std::string& password);

 private:
  void accept_if_valid();
  void set_notice(const QString& text, const QString& role = QStringLiteral("normal"));
  void open_first_party_page(const QString& url);

  bool busy_ = false;
};

}  // namespace kovra
