#pragma once
// The bar across the top of the main window: the brand on the left; on the
// right the account cluster (identity block, daily quota, permanent quota)
// and the purchase, user-centre and logout buttons, with the legal link bar
// above them. Where the window is narrower than the cluster and the buttons
// side by side, the header wraps: the cluster goes to a row of its own
// under the buttons and the header grows from 72 to 120 pixels. A passive
// view: the owner shows an AccountState through set_account, and the header
// reports clicks through its four signals.

#include <QFrame>

#include "app/models/account_state.h"

class QHBoxLayout;
class QLabel;
class QLayout;
class QPushButton;

namespace kovra {

class ElidedLabel;
class LegalLinkBar;

class AccountHeader : public QFrame {
  Q_OBJECT

 public:
  explicit AccountHeader(QWidget* parent = nullptr);

  // Rewrites everything the header shows from `account` alone.
  void set_account(const AccountState& account);

  // Reached by the owner: the legal links' link_requested, and the buttons it
  // disables while an account call runs (and whose purchase text, "购买订阅"
  // or "续费订阅", titles the purchase window).
  LegalLinkBar* legal_link_bar;
  QPushButton* identity_frame;
  QPushButton* subscription_button;
  QPushButton* account_button;
  QPushButton* logout_button;

  // The rest of the tree, for the display logic and for tests.
  QFrame* account_cluster;
  QLabel* account_avatar;
  ElidedLabel* account_email_label;
  QFrame* account_status_row;
  QLabel* account_status_dot;
  QLabel* account_expiry;
  QFrame* account_divider;
  QFrame* quota_frame;
  QLabel* quota_caption;
  QLabel* quota_remaining_label;
  QLabel* quota_total_label;
  QFrame* permanent_quota_divider;
  QFrame* permanent_quota_frame;
  QLabel* permanent_quota_caption;
  ElidedLabel* permanent_quota_value;
  QWidget* brand_block;  // the brand's name and subtitle

  bool signed_in() const { return signed_in_; }
  // Whether the account cluster has a row of its own.
  bool wrapped() const { return wrapped_; }

  // The width of the wrapped arrangement, so that a window may be that
  // narrow.
  QSize minimumSizeHint() const override;

 Q_SIGNALS:
  void login_requested();
  void account_requested();
  void subscription_requested();
  void logout_requested();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void handle_identity_click();
  // Shows the user-centre and logout buttons whenever someone is signed in,
  // and the brand text only where it fits beside them.
  void update_responsive_visibility();
  void set_wrapped(bool wrapped);
  // The shown buttons side by side.
  int buttons_width() const;

  bool signed_in_ = false;
  bool wrapped_ = false;
  QHBoxLayout* controls_ = nullptr;
  QHBoxLayout* cluster_row_ = nullptr;
  QLayout* brand_name_row_ = nullptr;
};

// The second status line of a header that shows nobody signed in.
inline constexpr const char* SIGNED_OUT_HINT = "登录后同步订阅与额度";

}  // namespace kovra
