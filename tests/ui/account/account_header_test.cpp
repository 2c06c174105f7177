/*
 * Checks the account header widget: the signals its clicks emit, the texts, tooltips and
 * accessible names it shows for each account mode and entitlement, and how its parts lay out at
 * different widths. Each case builds an AccountState through a helper with fixed quota numbers and
 * passes it to set_account. The test then reads the header's public child widgets. A final test
 * checks that ElidedLabel keeps its full text while it shortens what it shows to fit its width.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <vector>

#include "app/ui/account/account_header.h"
#include "app/ui/widgets/elided_label.h"
#include "app/ui/widgets/legal_link_bar.h"

namespace kovra {
namespace {

// Daily quota is always 88 of 100. Only the mode, the entitlement, the email, the expiry text and
// the permanent quota vary, with 50 permanent by default.
AccountState state(AccountMode mode, EntitlementMode entitlement, std::string email = "user@example.com",
                   std::string expires = "", std::optional<std::int64_t> permanent = 50) {
  return AccountState({.mode = mode,
                       .entitlement_mode = entitlement,
                       .email = std::move(email),
                       .remaining = 88,
                       .limit = 100,
                       .permanent_remaining = permanent,
                       .expires_text = std::move(expires)});
}

// Records the name of each of the four signals in the order emitted, so a test can compare the
// whole sequence in one check.
struct HeaderSignals {
  QStringList log;
  explicit HeaderSignals(AccountHeader& header) {
    QObject::connect(&header, &AccountHeader::login_requested, [this] { log << "login"; });
    QObject::connect(&header, &AccountHeader::account_requested, [this] { log << "account"; });
    QObject::connect(&header, &AccountHeader::subscription_requested, [this] { log << "subscription"; });
    QObject::connect(&header, &AccountHeader::logout_requested, [this] { log << "logout"; });
  }
};

// A fresh header is signed out. Its permanent quota shows "--" and its expiry line is hidden. A
// click on the identity frame asks for login rather than the account page.
TEST(AccountHeaderTest, BuiltSignedOutWithFixedSizes) {
  AccountHeader header;
  HeaderSignals signals_(header);
  EXPECT_EQ(header.height(), 72);
  EXPECT_EQ(header.account_cluster->size(), QSize(553, 48));
  EXPECT_EQ(header.legal_link_bar->height(), 18);
  EXPECT_FALSE(header.signed_in());
  EXPECT_TRUE(header.account_expiry->isHidden());
  EXPECT_EQ(header.permanent_quota_value->full_text(), QStringLiteral("--"));
  // Clicking hidden buttons still emits, so all four signals can be checked on a signed-out
  // header.
  header.identity_frame->click();
  header.account_button->click();
  header.subscription_button->click();
  header.logout_button->click();
  EXPECT_EQ(signals_.log, (QStringList{"login", "account", "subscription", "logout"}));
}

TEST(AccountHeaderTest, SubscriberWithExpiry) {
  AccountHeader header;
  header.resize(1300, 72);
  header.set_account(state(AccountMode::SUBSCRIBER, EntitlementMode::SUBSCRIBER, "a@b.cn", "2026-01-01 到期"));
  EXPECT_EQ(header.account_email_label->full_text(), QStringLiteral("a@b.cn"));
  // The tooltip puts email, status, expiry and the click hint on separate lines. The accessible
  // name joins the first three with full-width commas and leaves out the hint.
  EXPECT_EQ(header.identity_frame->toolTip(), QStringLiteral("a@b.cn\n订阅用户\n2026-01-01 到期\n点击进入用户中心"));
  EXPECT_EQ(header.identity_frame->accessibleName(), QStringLiteral("a@b.cn，订阅用户，2026-01-01 到期"));
  EXPECT_EQ(header.subscription_button->text(), QStringLiteral("续费订阅"));
  // The entitlement property is "renew" for a subscriber and "purchase" for a free entitlement. It
  // is set apart from the button text, for a style sheet or a check to read.
  EXPECT_EQ(header.subscription_button->property("entitlement").toString(), QStringLiteral("renew"));
  EXPECT_EQ(header.subscription_button->toolTip(), QStringLiteral("打开 RudadAzIvuzireduv 续费订阅"));
  EXPECT_EQ(header.account_status_dot->property("state").toString(), QStringLiteral("subscriber"));
  EXPECT_EQ(header.quota_caption->text(), QStringLiteral("今日额度"));
  EXPECT_EQ(header.quota_frame->toolTip(), QStringLiteral("今日额度 88 / 100"));
  EXPECT_EQ(header.quota_remaining_label->accessibleName(), QStringLiteral("剩余 88"));
  EXPECT_EQ(header.quota_total_label->accessibleName(), QStringLiteral("上限 100"));
  EXPECT_EQ(header.permanent_quota_value->full_text(), QStringLiteral("50"));
  EXPECT_FALSE(header.account_button->isHidden());
  EXPECT_FALSE(header.logout_button->isHidden());

  // Connected after set_account, so only this click is logged. Signed in, the identity frame asks
  // for the account page.
  HeaderSignals signals_(header);
  header.identity_frame->click();
  EXPECT_EQ(signals_.log, QStringList{"account"});
}

// Expected view for one state. A null expiry means the signed-out hint is expected instead, and a
// null tooltip leaves the tooltip unchecked.
struct ModeCase {
  const char* name;
  AccountMode mode;
  EntitlementMode entitlement;
  std::string email;
  bool signed_in;
  const char* identity;
  const char* expiry;
  const char* permanent;
  const char* dot;
  const char* tooltip;
};

TEST(AccountHeaderTest, EveryModeAndEntitlement) {
  const QString hint = QString::fromUtf8(SIGNED_OUT_HINT);
  // From these cases, signed_in follows the entitlement: NONE or mode SIGNED_OUT means signed out,
  // while a disabled account with a FREE entitlement still counts as signed in. Cloud errors show
  // a red dot and "--" for the permanent quota.
  const ModeCase cases[] = {
      {"free", AccountMode::FREE, EntitlementMode::FREE, "f@x.cn", true, "f@x.cn", "", "50", "free",
       "f@x.cn\n未订阅 · 免费体验\n点击进入用户中心"},
      {"no email", AccountMode::SUBSCRIBER, EntitlementMode::SUBSCRIBER, "", true, "当前账号", "", "50", "subscriber",
       "当前账号\n订阅用户\n点击进入用户中心"},
      {"cloud error signed in", AccountMode::CLOUD_ERROR, EntitlementMode::SUBSCRIBER, "s@x.cn", true, "s@x.cn",
       "云端状态暂不可用", "--", "error", "s@x.cn\n订阅用户\n云端状态暂不可用\n点击进入用户中心"},
      {"cloud error signed out", AccountMode::CLOUD_ERROR, EntitlementMode::NONE, "", false, "登录", "云端状态暂不可用",
       "--", "error", "登录\n未登录\n云端状态暂不可用\n点击登录"},
      {"exhausted", AccountMode::EXHAUSTED, EntitlementMode::SUBSCRIBER, "e@x.cn", true, "e@x.cn", "", "50",
       "subscriber", "e@x.cn\n订阅用户\n点击进入用户中心"},
      {"disabled", AccountMode::ACCOUNT_DISABLED, EntitlementMode::NONE, "d@x.cn", false, "登录", nullptr, "--", "free",
       nullptr},
      {"disabled entitled", AccountMode::ACCOUNT_DISABLED, EntitlementMode::FREE, "d@x.cn", true, "d@x.cn", "", "50",
       "free", "d@x.cn\n未订阅 · 免费体验\n点击进入用户中心"},
      {"signed out subscriber", AccountMode::SIGNED_OUT, EntitlementMode::SUBSCRIBER, "o@x.cn", false, "登录", nullptr,
       "--", "subscriber", nullptr},
  };
  // One header is reused for every case, so each set_account must fully replace what the previous
  // state showed.
  AccountHeader header;
  header.resize(1400, 72);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    header.set_account(state(c.mode, c.entitlement, c.email));
    const QString expiry = c.expiry != nullptr ? QString::fromUtf8(c.expiry) : hint;
    EXPECT_EQ(header.signed_in(), c.signed_in);
    EXPECT_EQ(header.account_email_label->full_text(), QString::fromUtf8(c.identity));
    EXPECT_EQ(header.account_expiry->text(), expiry);
    // The expiry line is hidden exactly when its expected text is empty. For the signed-out cases
    // that text is the hint, so it shows.
    EXPECT_EQ(header.account_expiry->isHidden(), expiry.isEmpty());
    EXPECT_EQ(header.permanent_quota_value->full_text(), QString::fromUtf8(c.permanent));
    EXPECT_EQ(header.account_status_dot->property("state").toString(), QString::fromLatin1(c.dot));
    if (c.tooltip != nullptr) {
      EXPECT_EQ(header.identity_frame->toolTip(), QString::fromUtf8(c.tooltip));
    }
    EXPECT_EQ(!header.account_button->isHidden(), c.signed_in);
    EXPECT_EQ(!header.logout_button->isHidden(), c.signed_in);
  }
  header.set_account(state(AccountMode::FREE, EntitlementMode::FREE));
  EXPECT_EQ(header.quota_caption->text(), QStringLiteral("体验额度"));
  EXPECT_EQ(header.subscription_button->property("entitlement").toString(), QStringLiteral("purchase"));
  // A permanent quota of 0 shows "0", not the "--" used when signed out. An absent value gets its
  // own accessible name.
  header.set_account(state(AccountMode::FREE, EntitlementMode::FREE, "f@x.cn", "", 0));
  EXPECT_EQ(header.permanent_quota_value->full_text(), QStringLiteral("0"));
  EXPECT_EQ(header.permanent_quota_value->accessibleName(), QStringLiteral("剩余 0"));
  header.set_account(state(AccountMode::FREE, EntitlementMode::FREE, "f@x.cn", "", std::nullopt));
  EXPECT_EQ(header.permanent_quota_value->accessibleName(), QStringLiteral("永久额度不可用"));
}

// The header's direct children that a user reads or clicks.
std::vector<QWidget*> header_pieces(AccountHeader& header) {
  std::vector<QWidget*> pieces{header.legal_link_bar, header.account_cluster, header.subscription_button,
                               header.account_button, header.logout_button};
  if (header.brand_block->isVisible()) pieces.push_back(header.brand_block);
  return pieces;
}

// Every account control stays whole on screen at every width a window may
// have, down to a scaled small screen (704 pixels at a scale of 2 on
// 1440 x 900): where the cluster and the buttons no longer fit side by
// side, the cluster takes a row of its own; the brand text makes way.
TEST(AccountHeaderTest, KeepsEveryButtonWholeAndLetsTheBrandGiveWay) {
  AccountHeader header;
  header.set_account(state(AccountMode::SUBSCRIBER, EntitlementMode::SUBSCRIBER));
  header.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
  EXPECT_LE(header.minimumSizeHint().width(), 704) << "a window may be as narrow as a scaled small screen";
  // Includes the minimum width and pairs on each side of the 892 and 1180 switch points, so each
  // layout change is hit at its exact width.
  for (const int width : {header.minimumSizeHint().width(), 704, 891, 892, 1024, 1179, 1180, 1280, 1600}) {
    SCOPED_TRACE(width);
    header.resize(width, header.height());
    QCoreApplication::processEvents();
    ASSERT_EQ(header.width(), width);
    // One row wherever the cluster and the three buttons fit beside the mark.
    const bool wrapped = width < 892;
    EXPECT_EQ(header.wrapped(), wrapped);
    // Below 892 pixels the cluster moves to a second row, and the header grows from 72 to 120
    // pixels.
    EXPECT_EQ(header.height(), wrapped ? 120 : 72);
    EXPECT_EQ(header.account_cluster->size(), QSize(553, 48));
    const std::vector<QWidget*> pieces = header_pieces(header);
    // Each pair of pieces is compared once: every piece must be visible, lie inside the header and
    // overlap none of the others.
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const QRect place = pieces[i]->geometry();
      EXPECT_TRUE(pieces[i]->isVisible()) << pieces[i]->objectName().toStdString();
      EXPECT_TRUE(header.rect().contains(place)) << pieces[i]->objectName().toStdString();
      for (std::size_t j = i + 1; j < pieces.size(); ++j) {
        EXPECT_FALSE(place.intersects(pieces[j]->geometry()))
            << pieces[i]->objectName().toStdString() << " and " << pieces[j]->objectName().toStdString();
      }
    }
    // In one row the buttons must lie to the right of the cluster. Wrapped, the cluster is on its
    // own row, so comparison starts from an invalid rectangle and skips the first button.
    QRect previous = wrapped ? QRect() : header.account_cluster->geometry();
    for (QPushButton* button : {header.subscription_button, header.account_button, header.logout_button}) {
      const QRect place = button->geometry();
      // Buttons are never squeezed: each keeps exactly its minimum size at every width.
      EXPECT_EQ(place.size(), button->minimumSize()) << button->text().toStdString();
      if (previous.isValid()) {
        EXPECT_GT(place.left(), previous.right()) << button->text().toStdString();
      }
      previous = place;
    }
    // Shown only where the whole name fits before the controls.
    if (header.brand_block->isVisible()) {
      // The first layout item's size hint is the full brand width, so the brand is either shown
      // whole or not at all.
      EXPECT_GE(header.brand_block->width(), header.brand_block->layout()->itemAt(0)->sizeHint().width());
    }
    // Wrapped, the buttons leave the brand the room they left it before.
    if (width == 704 || width == 1600) {
      EXPECT_TRUE(header.brand_block->isVisible());
    }
  }
  header.set_account(AccountState::signed_out());
  header.resize(1500, 72);
  QCoreApplication::processEvents();
  EXPECT_TRUE(header.account_button->isHidden());
  EXPECT_TRUE(header.logout_button->isHidden());
  EXPECT_FALSE(header.subscription_button->isHidden());
  // Signed out, only the subscription button remains beside the cluster, so 1500 pixels fits on
  // one row.
  EXPECT_FALSE(header.wrapped());
}

TEST(AccountHeaderTest, IdentityTextIsPlainAndElided) {
  AccountHeader header;
  header.resize(1400, 72);
  // Markup tags in the email test that the label shows them as literal text rather than rendering
  // them.
  const std::string email = "<b>a-very-long-mailbox-name-for-testing-elision</b>@example-domain.com";
  header.set_account(state(AccountMode::SUBSCRIBER, EntitlementMode::SUBSCRIBER, email));
  header.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
  const QString shown = header.account_email_label->text();
  EXPECT_EQ(header.account_email_label->textFormat(), Qt::PlainText);
  // An ellipsis, with the start and the end kept, means the middle of the text was cut.
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
  EXPECT_TRUE(shown.startsWith(QStringLiteral("<b>")));
  EXPECT_TRUE(shown.endsWith(QStringLiteral(".com")));
  // The unshortened email stays available through full_text for tooltips and accessible names.
  EXPECT_EQ(header.account_email_label->full_text(), QString::fromStdString(email));
}

TEST(ElidedLabelTest, ReElidesOnResize) {
  QWidget window;
  auto& label = *new ElidedLabel(&window);
  label.resize(60, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  label.set_full_text(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789"));
  const QString narrow = label.text();
  EXPECT_TRUE(narrow.contains(QChar(0x2026)));
  // The tooltip carries the full text while the shown text is shortened.
  EXPECT_EQ(label.toolTip(), label.full_text());
  label.resize(600, 20);
  // Widening the label must restore the full text, so elision is recomputed on each resize, not
  // only when text is set.
  EXPECT_EQ(label.text(), label.full_text());
  label.resize(0, 20);  // treated as one pixel
  // At zero width the shown text is no longer than at 60 pixels.
  EXPECT_TRUE(label.text().size() <= narrow.size());
  label.set_full_text(QString());
  EXPECT_TRUE(label.text().isEmpty());
  // Empty full text clears both the shown text and the tooltip.
  EXPECT_TRUE(label.toolTip().isEmpty());
}

}  // namespace
}  // namespace kovra
