/*
 * Tests the rules that guard the purchase window. PurchasePageRules judges main-frame and
 * sub-frame navigations and new windows; it holds a one-use permission for one client-session
 * ticket and a closed state. shown_error filters the messages a caller wants displayed.
 * SessionLedger records the session tickets the view has taken, and judge_view_address checks
 * every address the view reaches against it. Each navigation decision carries a starts_payment
 * flag, and the caller passes payment_started back in, which is what lets the cashier in.
 */
#include <gtest/gtest.h>

#include "app/domain/digest.h"
#include "app/domain/secrets.h"
#include "app/services/account/web_session_link.h"
#include "app/services/purchase/purchase_navigation.h"
#include "app/services/purchase/purchase_page_rules.h"
#include "app/services/purchase/purchase_window_rules.h"

namespace kovra::purchase {
namespace {

// SITE is the bare service origin and GATEWAY the gateway's one allowed path. CASHIER is a path on
// the first cashier host, and PAGE_PAY is a gateway request that names the page-pay method among
// other fields.
const std::string SITE = "https://" + std::string(WEB_HOST);
const std::string GATEWAY = "https://" + std::string(GATEWAY_HOST) + "/gateway.do";
const std::string CASHIER = "https://" + std::string(CASHIER_HOSTS[0]) + "/standin/pay?trade=1";
const std::string PAGE_PAY = GATEWAY + "?charset=utf-8&method=alipay.trade.page.pay&out_trade_no=1";

// Builds a session address the way the app does, so its fingerprint is the ticket's digest.
std::string session_address(const std::string& ticket) {
  return client_session_url(WEB_HOST, SUBSCRIPTION_URL, WebSessionTicket(ticket));
}

using V = NavigationVerdict;
using C = NavigationCause;

// The permission is stored as the ticket's SHA-256 hex, so only an ordinary main-frame load whose
// fingerprint matches can use it.
TEST(PurchasePageRulesTest, TheSessionPermissionOpensExactlyOneOrdinaryLoadOfItsOwnTicket) {
  const std::string address = session_address("wt_first_ticket_0001");
  PurchasePageRules rules;
  // No permission: no client-session address loads.
  EXPECT_EQ(rules.judge_navigation(address, C::ORDINARY, true, false).verdict, V::BLOCK);

  rules.set_bridge_permission(sha256_hex("wt_first_ticket_0001"));
  // Another ticket, a reload, a history step: refused, permission kept.
  EXPECT_EQ(rules.judge_navigation(session_address("wt_other_ticket_0002"), C::ORDINARY, true, false).verdict,
            V::BLOCK);
  // A reload or a back/forward step of the very same address is blocked, and the permission stays
  // set for a later ordinary load.
  EXPECT_EQ(rules.judge_navigation(address, C::RELOAD, true, false).verdict, V::BLOCK);
  EXPECT_EQ(rules.judge_navigation(address, C::BACK_FORWARD, true, false).verdict, V::BLOCK);
  EXPECT_TRUE(rules.bridge_permission());

  // The one accepted load uses up the permission, which is why the identical load right after is
  // blocked.
  EXPECT_EQ(rules.judge_navigation(address, C::ORDINARY, true, false).verdict, V::ACCEPT);
  EXPECT_FALSE(rules.bridge_permission());
  EXPECT_EQ(rules.judge_navigation(address, C::ORDINARY, true, false).verdict, V::BLOCK);
}

// Each case gets fresh rules, so no permission or closed state carries over. Main frames block
// pages outside the rules, while sub-frames get REFUSE instead of BLOCK. The gateway is refused in
// any sub-frame, and the cashier passes in either kind of frame once payment_started is true.
TEST(PurchasePageRulesTest, JudgesMainFramesAndSubFrames) {
  struct Case {
    std::string address;
    bool main_frame;
    bool payment_started;
    V verdict;
    bool starts_payment;
  };
  const std::vector<Case> cases = {
      {SUBSCRIPTION_URL, true, false, V::ACCEPT, false},
      {SITE + "/checkout?plan=rudadazivuzireduv_month", true, false, V::ACCEPT, false},
      {SITE + "/user/subscription", true, false, V::RETURN_TO_PLANS, false},
      {SITE + "/user/dashboard", true, false, V::BLOCK, false},
      {"https://evil.test/", true, true, V::BLOCK, false},
      {"http://" + std::string(WEB_HOST) + "/user/subscription", true, false, V::BLOCK, false},
      // The gateway starts the payment for the page-pay method only.
      {PAGE_PAY, true, false, V::ACCEPT, true},
      {GATEWAY + "?method=alipay.trade.wap.pay", true, false, V::BLOCK, false},
      {GATEWAY + "?charset=utf-8", true, false, V::BLOCK, false},
      {GATEWAY + "?method=alipay.trade.page.pay&method=alipay.trade.page.pay", true, false, V::BLOCK, false},
      {GATEWAY + "?method=alipay.trade.page.pay" +
           [] {
             // Adds 64 more fields, giving 65 with the method, which the gateway check blocks.
             std::string more;
             for (int i = 0; i < 64; ++i) more += "&f" + std::to_string(i) + "=1";
             return more;
           }(),
       true, false, V::BLOCK, false},
      // The cashier only once paying.
      {CASHIER, true, false, V::BLOCK, false},
      {CASHIER, true, true, V::ACCEPT, false},
      // Frames: the service's pages, and the cashier once paying; silently nothing else.
      {SITE + "/any/frame", false, false, V::ACCEPT, false},
      {SITE + "/client-session.html", false, false, V::ACCEPT, false},
      {CASHIER, false, false, V::REFUSE, false},
      {CASHIER, false, true, V::ACCEPT, false},
      {PAGE_PAY, false, false, V::REFUSE, false},
      {"https://evil.test/frame", false, true, V::REFUSE, false},
      {"about:blank", false, false, V::REFUSE, false},
  };
  for (const auto& c : cases) {
    PurchasePageRules rules;
    const auto decision = rules.judge_navigation(c.address, C::ORDINARY, c.main_frame, c.payment_started);
    EXPECT_EQ(decision.verdict, c.verdict) << c.address.substr(0, 120) << " main " << c.main_frame;
    EXPECT_EQ(decision.starts_payment, c.starts_payment) << c.address.substr(0, 120);
  }
}

// A new window is opened in the page itself or not at all. The page-pay request opens here and
// starts payment, and the cashier opens only when payment_started is true. A session address is
// blocked even when the permission matches, and the permission stays unused.
TEST(PurchasePageRulesTest, NewWindowsOpenInThePageOrAreRefused) {
  PurchasePageRules rules;
  EXPECT_EQ(rules.judge_new_window(SITE + "/terms", false).verdict, NewWindowVerdict::OPEN_HERE);
  EXPECT_EQ(rules.judge_new_window(SITE + "/user/subscription", false).verdict, NewWindowVerdict::RETURN_TO_PLANS);
  const auto pay = rules.judge_new_window(PAGE_PAY, false);
  EXPECT_EQ(pay.verdict, NewWindowVerdict::OPEN_HERE);
  EXPECT_TRUE(pay.starts_payment);
  EXPECT_EQ(rules.judge_new_window(CASHIER, false).verdict, NewWindowVerdict::BLOCK);
  EXPECT_EQ(rules.judge_new_window(CASHIER, true).verdict, NewWindowVerdict::OPEN_HERE);
  // A new window never uses the session permission.
  rules.set_bridge_permission(sha256_hex("wt_first_ticket_0001"));
  EXPECT_EQ(rules.judge_new_window(session_address("wt_first_ticket_0001"), false).verdict, NewWindowVerdict::BLOCK);
  EXPECT_TRUE(rules.bridge_permission());
  EXPECT_EQ(rules.judge_new_window("https://evil.test/", true).verdict, NewWindowVerdict::BLOCK);
}

// After close, every main-frame and sub-frame navigation is refused and every new window is
// blocked, whatever the permission or payment state. starts_payment stays false even for the
// page-pay request.
TEST(PurchasePageRulesTest, AClosedPageRefusesEverythingAndNeverStartsThePayment) {
  PurchasePageRules rules;
  rules.set_bridge_permission(sha256_hex("wt_first_ticket_0001"));
  rules.close();
  for (const std::string& address : {SUBSCRIPTION_URL, PAGE_PAY, session_address("wt_first_ticket_0001")}) {
    const auto main = rules.judge_navigation(address, C::ORDINARY, true, false);
    EXPECT_EQ(main.verdict, V::REFUSE);
    EXPECT_FALSE(main.starts_payment);
    EXPECT_EQ(rules.judge_navigation(address, C::ORDINARY, false, true).verdict, V::REFUSE);
    const auto window = rules.judge_new_window(address, false);
    EXPECT_EQ(window.verdict, NewWindowVerdict::BLOCK);
    EXPECT_FALSE(window.starts_payment);
  }
}

// A message is shown as given only when it is non-empty, holds no "://" or "client_ticket", and is
// at most 300 characters. 300 multi-byte characters pass and 301 fail, so the limit counts
// characters, not bytes. Anything else is replaced by LOAD_ERROR.
TEST(PurchaseWindowRulesTest, ShowsOnlyHarmlessCallerMessages) {
  const std::string three_hundred(300, 'x');
  std::string chinese;
  for (int i = 0; i < 300; ++i) chinese += "中";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"购买页面连接失败，请在窗口内重试", "购买页面连接失败，请在窗口内重试"},
      {chinese, chinese},
      {chinese + "x", std::string(LOAD_ERROR)},
      {three_hundred, three_hundred},
      {"", std::string(LOAD_ERROR)},
      {"see https://evil.test", std::string(LOAD_ERROR)},
      {"a://b", std::string(LOAD_ERROR)},
      {"client_ticket expired", std::string(LOAD_ERROR)},
  };
  for (const auto& [message, shown] : cases) EXPECT_EQ(shown_error(message), shown) << message.substr(0, 40);
}

TEST(PurchaseWindowRulesTest, TheLedgerAdmitsEachTicketOnceAndAtMost64) {
  SessionLedger ledger;
  // admit returns the ticket's fingerprint the first time it sees a session address, and a false
  // value for a non-session address or a ticket it already holds.
  EXPECT_FALSE(ledger.admit(SITE + "/user/subscription"));
  const std::string first = session_address("wt_ticket_number_000");
  EXPECT_EQ(ledger.admit(first), sha256_hex("wt_ticket_number_000"));
  EXPECT_FALSE(ledger.admit(first));
  // The same ticket, encoded differently.
  std::string reencoded = first;
  // Swaps the ticket's first letter for its percent escape; the fingerprint decodes it back to the
  // same ticket, so admit still refuses it.
  reencoded.replace(reencoded.find("client_ticket=w"), 15, "client_ticket=%77");
  EXPECT_FALSE(ledger.admit(reencoded));
  for (int i = 1; i < 64; ++i) {
    char ticket[32];
    std::snprintf(ticket, sizeof ticket, "wt_ticket_number_%03d", i);
    EXPECT_TRUE(ledger.admit(session_address(ticket))) << i;
  }
  EXPECT_EQ(ledger.size(), 64u);
  // With 64 distinct tickets held, a 65th new one is refused.
  EXPECT_FALSE(ledger.admit(session_address("wt_ticket_number_064")));
}

// Before a session starts, an empty address and about:blank are fine and the bare session page is
// blocked; once it starts, that flips. After the start the admitted address is fine, but another
// ticket or a session page with a query is blocked. Other addresses follow the page rules, with
// the cashier waiting for payment_started.
TEST(PurchaseWindowRulesTest, JudgesEveryAddressTheViewReaches) {
  SessionLedger ledger;
  const std::string ours = session_address("wt_ticket_number_000");
  ASSERT_TRUE(ledger.admit(ours));
  using W = ViewAddressVerdict;
  struct Case {
    std::string address;
    bool session_started;
    bool payment_started;
    W verdict;
  };
  const std::vector<Case> cases = {
      {"", false, false, W::FINE},
      {"about:blank", false, false, W::FINE},
      {"about:blank", true, false, W::BLOCK},
      {"", true, false, W::BLOCK},
      {SITE + "/client-session.html", true, false, W::FINE},
      {ours, true, false, W::FINE},
      {session_address("wt_someone_elses_01"), true, false, W::BLOCK},
      {SITE + "/client-session.html?x=1", true, false, W::BLOCK},
      {SITE + "/client-session.html", false, false, W::BLOCK},
      {SUBSCRIPTION_URL, true, false, W::FINE},
      {SITE + "/user/subscription", true, false, W::RETURN_TO_PLANS},
      {SITE + "/user/dashboard", true, false, W::BLOCK},
      {CASHIER, true, false, W::BLOCK},
      {CASHIER, true, true, W::FINE},
      {PAGE_PAY, true, false, W::FINE},
      {"https://evil.test/", true, true, W::BLOCK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge_view_address(c.address, c.session_started, ledger, c.payment_started), c.verdict)
        << c.address.substr(0, 120) << " started " << c.session_started;
  }
}

}  // namespace
}  // namespace kovra::purchase
