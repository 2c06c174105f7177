/*
 * Builds the bar across the top of the main window and keeps it in step with the account and the
 * window width. The constructor assembles a fixed tree: the mark, a brand block that gets only
 * leftover width, a `controls_` row holding the 553-pixel account cluster and the three buttons,
 * and an empty `cluster_row_` underneath. set_account rewrites every text, tooltip, accessible
 * name and style property from one AccountState, stores signed_in_, then reruns the width rule.
 * update_responsive_visibility runs after set_account and after each resize. It decides which
 * buttons show, whether set_wrapped moves the cluster to its own row, and whether the brand text
 * fits. buttons_width and minimumSizeHint use the same width constants, so the window's minimum
 * matches the wrapped arrangement.
 */
#include "app/ui/account/account_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>

#include "app/theme/colors.h"
#include "app/theme/style_sheet.h"
#include "app/ui/common/plain_text.h"
#include "app/ui/widgets/elided_label.h"
#include "app/ui/widgets/icons.h"
#include "app/ui/widgets/legal_link_bar.h"

namespace kovra {
namespace {

// What the header's row gives everything but the brand text and the
// controls: the outer margins (16 + 12), the mark (34) and two spacings (10).
constexpr int BRAND_FIXED_WIDTH = 16 + 12 + 34 + 10 + 10;
// Only the outer margins; the wrapped cluster row has no mark or spacing beside it, so
// minimumSizeHint adds just these to the cluster width.
constexpr int SIDE_MARGINS = 16 + 12;
// Spacing of the right-hand row: counted once between each pair of shown buttons, and once more
// between the cluster and the buttons in the wrap test.
constexpr int CONTROL_SPACING = 7;
// Height of the unwrapped header; set_wrapped switches between this and WRAPPED_HEADER_HEIGHT,
// which sums to 120.
constexpr int HEADER_HEIGHT = 72;
// Wrapped: the link bar (18), the row of the mark, brand and buttons (46)
// and the account cluster's row (48 and a margin of 8 below it).
constexpr int WRAPPED_HEADER_HEIGHT = 18 + 46 + 48 + 8;
// The same 8 that is counted in WRAPPED_HEADER_HEIGHT; it is applied only while the header is
// wrapped.
constexpr int CLUSTER_ROW_BOTTOM_MARGIN = 8;

// Object names are the style sheet's selectors, so each label's look comes from the name given
// here.
QLabel* named_label(const QString& text, const char* object_name) {
  auto* label = new QLabel(text);
  label->setObjectName(QString::fromLatin1(object_name));
  return label;
}

// A 1 x 20 vertical rule between the cluster's blocks; its 1-pixel width is part of the cluster's
// 553.
QFrame* divider(QWidget* parent, const char* object_name) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(object_name));
  frame->setFixedSize(1, 20);
  return frame;
}

// Fixed width and the cluster's 48-pixel height, so the blocks and dividers add up exactly to the
// cluster's width.
QFrame* fixed_block(QWidget* parent, const char* object_name, int width) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(QString::fromLatin1(object_name));
  frame->setFixedSize(width, 48);
  frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return frame;
}

}  // namespace

AccountHeader::AccountHeader(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("appHeader"));
  setFixedHeight(HEADER_HEIGHT);
  // Starting width before any parent layout sizes the header; the height stays fixed.
  resize(1180, HEADER_HEIGHT);

  auto* outer = new QVBoxLayout(this);
  // SetNoConstraint stops the layout from forcing its own minimum onto the header, so the
  // minimumSizeHint override decides how narrow the window may go.
  outer->setSizeConstraint(QLayout::SetNoConstraint);
  outer->setContentsMargins(16, 0, 12, 0);
  outer->setSpacing(0);

  legal_link_bar = new LegalLinkBar;
  legal_link_bar->setFixedHeight(18);
  // The link bar sits above the main row, right-aligned; its fixed 18 pixels are the first term of
  // WRAPPED_HEADER_HEIGHT.
  outer->addWidget(legal_link_bar, 0, Qt::AlignRight | Qt::AlignTop);

  auto* root = new QHBoxLayout;
  root->setContentsMargins(0, 0, 0, 2);
  root->setSpacing(10);
  // Stretch 1 gives the main row all the height the link bar and the cluster row leave.
  outer->addLayout(root, 1);

  auto* mark = new QLabel;
  mark->setFixedSize(34, 34);
  mark->setPixmap(icon_pixmap(QStringLiteral("brand"), 30, QString::fromLatin1(KOVRA_BLUE),
                              QString::fromLatin1(KOVRA_ORANGE)));
  mark->setAlignment(Qt::AlignCenter);
  root->addWidget(mark, 0, Qt::AlignVCenter);

  // The brand gives way to the account controls on a narrow window: the
  // subtitle is elided, and the name is hidden when it no longer fits.
  brand_block = new QWidget;
  // Ignored lets the layout shrink the block below its size hint, so the brand text never widens
  // the row or pushes the controls past the window's edge.
  brand_block->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* brand_column = new QVBoxLayout(brand_block);
  brand_column->setContentsMargins(0, 0, 0, 0);
  brand_column->setSpacing(1);
  auto* brand_row = new QHBoxLayout;
  brand_row->setSpacing(0);
  brand_row->addWidget(named_label(QStringLiteral("Kovra"), "brandName"));
  brand_row->addWidget(named_label(QStringLiteral("Ai"), "brandAi"));
  brand_row->addWidget(named_label(QStringLiteral("Downloader"), "brandName"));
  brand_row->addStretch();
  brand_column->addLayout(brand_row);
  auto* subtitle = new ElidedLabel;
  subtitle->setObjectName(QStringLiteral("brandSubtitle"));
  subtitle->setMinimumWidth(0);
  // Same policy as the block, so the subtitle can shrink to zero width and elide rather than hold
  // the row open.
  subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  subtitle->set_full_text(QStringLiteral("AI视频素材智能获取工具 · 批量原画优先"));
  brand_column->addWidget(subtitle);
  // Kept so the width rule can measure the name's width on its own, apart from the subtitle.
  brand_name_row_ = brand_row;
  // Stretch 1: the brand takes whatever width the mark and the controls leave.
  root->addWidget(brand_block, 1);

  auto* right = new QHBoxLayout;
  right->setSpacing(CONTROL_SPACING);
  right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  account_expiry = named_label(QString(), "accountExpiry");
  account_expiry->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  account_expiry->setTextFormat(Qt::PlainText);
  // Stays hidden until set_account gives it non-empty text.
  account_expiry->hide();

  account_cluster = new QFrame;
  account_cluster->setObjectName(QStringLiteral("accountStatusCluster"));
  account_cluster->setProperty("variant", QStringLiteral("member"));
  // 553 = identity 247 + divider 1 + daily quota 168 + divider 1 + permanent quota 136; both the
  // wrap test and minimumSizeHint read this width.
  account_cluster->setFixedSize(553, 48);
  account_cluster->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* cluster_layout = new QHBoxLayout(account_cluster);
  cluster_layout->setContentsMargins(0, 0, 0, 0);
  cluster_layout->setSpacing(0);

  // A push button so the whole identity block is clickable; its children are made transparent to
  // the mouse so that clicks land on the button.
  identity_frame = new QPushButton(account_cluster);
  identity_frame->setObjectName(QStringLiteral("identityBlock"));
  identity_frame->setFixedSize(247, 48);
  identity_frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* identity_layout = new QHBoxLayout(identity_frame);
  identity_layout->setContentsMargins(8, 0, 8, 0);
  identity_layout->setSpacing(9);
  account_avatar = new QLabel;
  account_avatar->setObjectName(QStringLiteral("accountAvatar"));
  account_avatar->setFixedSize(28, 28);
  account_avatar->setAlignment(Qt::AlignCenter);
  account_avatar->setPixmap(icon_pixmap(QStringLiteral("user"), 14, color("brand")));
  account_avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
  identity_layout->addWidget(account_avatar, 0, Qt::AlignVCenter);
  auto* identity_meta = new QVBoxLayout;
  identity_meta->setContentsMargins(0, 7, 0, 7);
  identity_meta->setSpacing(0);
  identity_layout->addLayout(identity_meta, 1);

  account_email_label = new ElidedLabel;
  account_email_label->setObjectName(QStringLiteral("accountIdentity"));
  // Held between 112 and 200 pixels, so a long email is elided rather than widening the fixed
  // 247-pixel block.
  account_email_label->setMinimumWidth(112);
  account_email_label->setMaximumWidth(200);
  account_email_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  account_email_label->setFixedHeight(17);
  account_email_label->setAttribute(Qt::WA_TransparentForMouseEvents);
  // The expiry label joins this block's status row below, so it too must pass clicks through to
  // identity_frame.
  account_expiry->setAttribute(Qt::WA_TransparentForMouseEvents);
  identity_meta->addWidget(account_email_label);

  account_status_row = new QFrame;
  account_status_row->setObjectName(QStringLiteral("accountStatusRow"));
  account_status_row->setFixedHeight(17);
  auto* status_row = new QHBoxLayout(account_status_row);
  status_row->setContentsMargins(0, 0, 0, 0);
  status_row->setSpacing(5);
  account_status_dot = named_label(QString(), "accountStatusDot");
  account_status_dot->setFixedSize(6, 6);
  account_status_dot->setAttribute(Qt::WA_TransparentForMouseEvents);
  status_row->addWidget(account_status_dot, 0, Qt::AlignVCenter);
  status_row->addWidget(account_expiry);
  status_row->addStretch();
  identity_meta->addWidget(account_status_row);

  // The lambda reads signed_in_ at click time, so the signal it sends follows the latest
  // set_account.
  connect(identity_frame, &QPushButton::clicked, this, [this] { handle_identity_click(); });
  cluster_layout->addWidget(identity_frame);

  account_divider = divider(account_cluster, "accountDivider");
  cluster_layout->addWidget(account_divider, 0, Qt::AlignVCenter);

  quota_frame = fixed_block(account_cluster, "quotaBlock", 168);
  auto* quota_layout = new QHBoxLayout(quota_frame);
  quota_layout->setContentsMargins(8, 0, 8, 0);
  quota_layout->setSpacing(4);
  quota_caption = named_label(QStringLiteral("今日额度"), "quotaCaption");
  quota_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  quota_layout->addWidget(quota_caption);
  quota_layout->addStretch(1);
  // Placeholder numbers until set_account supplies the account's values.
  quota_remaining_label = named_label(QStringLiteral("0"), "quotaRemaining");
  quota_layout->addWidget(quota_remaining_label);
  quota_total_label = named_label(QStringLiteral("/ 100"), "quotaTotal");
  quota_layout->addWidget(quota_total_label);
  cluster_layout->addWidget(quota_frame);

  permanent_quota_divider = divider(account_cluster, "permanentQuotaDivider");
  cluster_layout->addWidget(permanent_quota_divider, 0, Qt::AlignVCenter);

  permanent_quota_frame = fixed_block(account_cluster, "permanentQuotaBlock", 136);
  auto* permanent_quota_layout = new QHBoxLayout(permanent_quota_frame);
  permanent_quota_layout->setContentsMargins(8, 0, 8, 0);
  permanent_quota_layout->setSpacing(4);
  permanent_quota_caption = named_label(QStringLiteral("永久额度"), "permanentQuotaCaption");
  permanent_quota_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  permanent_quota_layout->addWidget(permanent_quota_caption);
  permanent_quota_layout->addStretch(1);
  permanent_quota_value = new ElidedLabel;
  permanent_quota_value->setObjectName(QStringLiteral("permanentQuotaValue"));
  // A fixed 55 pixels inside the 136-pixel block; a long number is elided instead of growing the
  // block.
  permanent_quota_value->setFixedWidth(55);
  permanent_quota_value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Two dashes mark an unavailable permanent quota, the same text set_account uses.
  permanent_quota_value->set_full_text(QStringLiteral("--"));
  permanent_quota_layout->addWidget(permanent_quota_value);
  cluster_layout->addWidget(permanent_quota_frame);

  right->addWidget(account_cluster);

  // Adds each button to `right` after the cluster, in call order (purchase, user centre, logout),
  // each 40 pixels high.
  const auto make_button = [&](const QString& text, const char* object_name, int width) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(object_name));
    button->setFixedSize(width, 40);
    right->addWidget(button);
    return button;
  };
  subscription_button = make_button(QStringLiteral("购买订阅"), "subscriptionButton", 88);
  // Clicks are forwarded signal to signal, so the owner connects only to the header.
  connect(subscription_button, &QPushButton::clicked, this, &AccountHeader::subscription_requested);
  account_button = make_button(QStringLiteral("用户中心"), "userCenterButton", 86);
  connect(account_button, &QPushButton::clicked, this, &AccountHeader::account_requested);
  logout_button = make_button(QStringLiteral("退出"), "logoutButton", 62);
  connect(logout_button, &QPushButton::clicked, this, &AccountHeader::logout_requested);

  root->addLayout(right, 0);
  // Set last in the constructor; update_responsive_visibility treats a null controls_ as a header
  // still being built.
  controls_ = right;

  // Empty until the header wraps; then it holds the account cluster.
  cluster_row_ = new QHBoxLayout;
  cluster_row_->setContentsMargins(0, 0, 0, 0);
  cluster_row_->setSpacing(0);
  // The leading stretch pushes the cluster, once it is added after it, to the right edge.
  cluster_row_->addStretch();
  outer->addLayout(cluster_row_);
}

void AccountHeader::handle_identity_click() {
  // signed_in_ is false until the first set_account, so an early click asks for login.
  if (signed_in_) {
    Q_EMIT account_requested();
  } else {
    Q_EMIT login_requested();
  }
}

void AccountHeader::set_account(const AccountState& account) {
  const EntitlementMode entitlement = account.entitlement_mode();
  // Only a subscriber or free entitlement counts as signed in; any other entitlement, or the
  // SIGNED_OUT mode, shows the header as signed out.
  const bool signed_in = account.mode() != AccountMode::SIGNED_OUT &&
                         (entitlement == EntitlementMode::SUBSCRIBER || entitlement == EntitlementMode::FREE);
  const bool subscriber = entitlement == EntitlementMode::SUBSCRIBER;
  const bool cloud_error = account.mode() == AccountMode::CLOUD_ERROR;

  // 1. Second status line.
  QString expiry;
  // A cloud error outranks both other cases, even for a signed-in account.
  if (cloud_error) {
    expiry = QStringLiteral("云端状态暂不可用");
  } else if (!signed_in) {
    expiry = QString::fromUtf8(SIGNED_OUT_HINT);
  } else {
    expiry = qt_text(account.expires_text());
  }
  account_expiry->setText(expiry);
  // An empty expires_text hides the line instead of leaving a blank row.
  account_expiry->setVisible(!expiry.isEmpty());

  // 2. Identity text.
  QString identity_text = QStringLiteral("登录");
  // A signed-in account with no email still gets a generic label instead of blank text.
  if (signed_in) identity_text = account.email().empty() ? QStringLiteral("当前账号") : qt_text(account.email());
  account_email_label->set_full_text(identity_text);

  // 3, 4. Entitlement text, identity tooltip and accessible name.
  const QString entitlement_text = subscriber  ? QStringLiteral("订阅用户")
                                   : signed_in ? QStringLiteral("未订阅 · 免费体验")
                                               : QStringLiteral("未登录");
  QStringList identity_details{identity_text, entitlement_text};
  // The expiry is read back from the label, so it joins the tooltip and accessible name only when
  // it is shown.
  if (!account_expiry->text().isEmpty()) identity_details << account_expiry->text();
  QStringList tooltip_lines = identity_details;
  tooltip_lines << (signed_in ? QStringLiteral("点击进入用户中心") : QStringLiteral("点击登录"));
  identity_frame->setToolTip(plain_tooltip(tooltip_lines.join(QLatin1Char('\n'))));
  // The accessible name leaves out the click hint that the tooltip carries, and joins the items
  // with a full-width comma.
  identity_frame->setAccessibleName(identity_details.join(QStringLiteral("，")));

  // 5. Purchase button.
  const QString action = subscriber ? QStringLiteral("续费订阅") : QStringLiteral("购买订阅");
  subscription_button->setText(action);
  subscription_button->setAccessibleName(action);
  subscription_button->setToolTip(QStringLiteral("打开 RudadAzIvuzireduv ") + action);
  // The entitlement property lets the style sheet colour the renew and purchase states
  // differently.
  set_style_property(subscription_button, "entitlement",
                     subscriber ? QStringLiteral("renew") : QStringLiteral("purchase"));

  // 6. User-centre button (its visibility is the width rule's).
  account_button->setText(QStringLiteral("用户中心"));
  account_button->setAccessibleName(QStringLiteral("用户中心"));
  account_button->setToolTip(signed_in ? QStringLiteral("打开 Kovra 用户中心") : QStringLiteral("登录并进入用户中心"));

  // 7. Signed-in flag and logout button.
  signed_in_ = signed_in;
  // update_responsive_visibility sets this again below, and it reads signed_in_, so the flag must
  // be stored first.
  logout_button->setVisible(signed_in);
  logout_button->setToolTip(QStringLiteral("退出当前 Kovra 账号"));
  logout_button->setAccessibleName(QStringLiteral("退出登录"));

  // 8. Daily quota.
  const QString caption = subscriber ? QStringLiteral("今日额度") : QStringLiteral("体验额度");
  const QString remaining = QString::number(account.remaining());
  const QString limit = QString::number(account.limit());
  quota_caption->setText(caption);
  quota_remaining_label->setText(remaining);
  quota_total_label->setText(QStringLiteral("/ ") + limit);
  // For example, a remaining count of 37 and a limit of 100 give "<caption> 37 / 100", which
  // serves as both tooltip and accessible name.
  const QString quota_summary = caption + QLatin1Char(' ') + remaining + QLatin1Char(' ') + quota_total_label->text();
  quota_frame->setToolTip(quota_summary);
  quota_frame->setAccessibleName(quota_summary);
  quota_frame->setAccessibleDescription(subscriber ? QStringLiteral("服务器返回的今日订阅额度")
                                                   : QStringLiteral("服务器返回的当前体验额度"));
  quota_caption->setAccessibleName(caption);
  quota_remaining_label->setAccessibleName(QStringLiteral("剩余 ") + remaining);
  quota_total_label->setAccessibleName(QStringLiteral("上限 ") + limit);

  // 9. Permanent quota.
  const bool permanent_available = signed_in && !cloud_error && account.permanent_remaining().has_value();
  const QString permanent_value =
      permanent_available ? QString::number(*account.permanent_remaining()) : QStringLiteral("--");
  permanent_quota_value->set_full_text(permanent_value);
  permanent_quota_frame->setToolTip(QStringLiteral("永久额度 ") + permanent_value);
  permanent_quota_frame->setAccessibleName(QStringLiteral("永久额度 ") + permanent_value);
  permanent_quota_frame->setAccessibleDescription(QStringLiteral("服务器返回的账号永久额度，不可用时显示双横线"));
  permanent_quota_caption->setAccessibleName(QStringLiteral("永久额度"));
  permanent_quota_value->setAccessibleName(permanent_available ? QStringLiteral("剩余 ") + permanent_value
                                                               : QStringLiteral("永久额度不可用"));

  // 10. Status dot: an exhausted account keeps its entitlement colour.
  set_style_property(account_status_dot, "state",
                     cloud_error  ? QStringLiteral("error")
                     : subscriber ? QStringLiteral("subscriber")
                                  : QStringLiteral("free"));

  // signed_in_ may have changed which buttons show, and that changes both the wrap threshold and
  // the brand's room, so the rule reruns now rather than waiting for the next resize.
  update_responsive_visibility();
}

QSize AccountHeader::minimumSizeHint() const {
  // The narrowest arrangement: wrapped, the buttons beside the mark and the
  // account cluster on a row of its own.
  const int buttons = BRAND_FIXED_WIDTH + buttons_width();
  const int cluster = SIDE_MARGINS + account_cluster->width();
  // Signed in: 82 + 250 = 332 against 28 + 553 = 581, so the hint is 581 wide; the height is the
  // current one, 72 or 120.
  return QSize(std::max(buttons, cluster), height());
}

int AccountHeader::buttons_width() const {
  int width = 0;
  int shown = 0;
  for (const QPushButton* button : {subscription_button, account_button, logout_button}) {
    // isHidden reflects an explicit hide even before the header itself is shown.
    if (button->isHidden()) continue;
    width += button->width();
    ++shown;
  }
  // Signed in: 88 + 86 + 62 + 2 x 7 = 250; signed out, only the 88-pixel purchase button shows and
  // no spacing is added.
  return width + CONTROL_SPACING * std::max(0, shown - 1);
}

void AccountHeader::set_wrapped(bool wrapped) {
  // The early return also ends a loop: the height change below causes a resize, and the rerun of
  // the width rule then reaches here with the same value.
  if (wrapped == wrapped_) return;
  wrapped_ = wrapped;
  controls_->removeWidget(account_cluster);
  // Removing from both layouts does nothing to the one that lacks the cluster, and leaves the
  // cluster in exactly one of them.
  cluster_row_->removeWidget(account_cluster);
  if (wrapped) {
    cluster_row_->addWidget(account_cluster);
  } else {
    // Index 0 puts the cluster back ahead of the buttons.
    controls_->insertWidget(0, account_cluster);
  }
  cluster_row_->setContentsMargins(0, 0, 0, wrapped ? CLUSTER_ROW_BOTTOM_MARGIN : 0);
  setFixedHeight(wrapped ? WRAPPED_HEADER_HEIGHT : HEADER_HEIGHT);
  // The parent layout must ask again for the size hints, because the minimum and the height differ
  // between the two arrangements.
  updateGeometry();
}

void AccountHeader::resizeEvent(QResizeEvent* event) {
  // The base class runs first so that width() already holds the new size.
  QFrame::resizeEvent(event);
  update_responsive_visibility();
}

void AccountHeader::update_responsive_visibility() {
  // Every control the account needs stays on screen at every width the
  // window allows; only the brand text makes way.
  subscription_button->setVisible(true);
  account_button->setVisible(signed_in_);
  logout_button->setVisible(signed_in_);
  if (!controls_) return;  // still being built
  // A window narrower than the cluster and the buttons side by side (a
  // scaled small screen) puts the cluster on a row of its own, so that no
  // control lies beyond the window's edge.
  set_wrapped(width() < BRAND_FIXED_WIDTH + account_cluster->width() + CONTROL_SPACING + buttons_width());
  // The name's width as styled (the style sheet sets its font).
  brand_block->ensurePolished();
  // Size hints are cached; invalidating them after the visibility and wrap changes makes the
  // sizeHint calls below see the current state.
  controls_->invalidate();
  brand_name_row_->invalidate();
  // Unwrapped, controls_ still holds the cluster, so a signed-in header 1180 pixels wide leaves
  // about 1180 - 82 - 810 = 288.
  const int brand_room = width() - BRAND_FIXED_WIDTH - controls_->sizeHint().width();
  // The name row is shown whole or not at all; the subtitle inside the block elides on its own.
  brand_block->setVisible(brand_room >= brand_name_row_->sizeHint().width());
}

}  // namespace kovra
