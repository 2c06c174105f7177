/*
 * Applies the allow-list to the purchase page's main-frame navigations, sub-frames and new
 * windows, adding the payment-start moment and the one-time client-session permission.
 * authorized_navigation decides what a main frame or new window may reach; PurchasePageRules wraps
 * it with the closed state and the bridge permission, which a matching ORDINARY navigation uses
 * up.
 */
#include "app/services/purchase/purchase_page_rules.h"

#include "app/services/purchase/purchase_navigation.h"

namespace kovra::purchase {

Authority authorized_navigation(std::string_view value, bool payment_started) {
  if (!allowed_navigation(value)) return {};
  const auto parts = https_parts(value);
  if (!parts) return {};
  if (is_cashier_host(parts->host)) return {.allowed = payment_started};
  if (parts->host != GATEWAY_HOST) return {.allowed = true};
  // Up to 64 gateway fields; a malformed query, a missing method or any method but page-pay is
  // refused.
  const auto query = fields(parts->query, 64);
  if (!query) return {};
  const auto method = query->find("method");
  if (method == query->end() || method->second != PAGE_PAY_METHOD) return {};
  return {.allowed = true, .starts_payment = true};
}

NavigationDecision PurchasePageRules::judge_navigation(std::string_view value, NavigationCause cause, bool main_frame,
                                                       bool payment_started) {
  if (closed_) return {.verdict = NavigationVerdict::REFUSE};
  if (!main_frame) {
    // Frames may show the service's pages and, once paying, the cashier; the
    // gateway and everything else never, and without a word.
    const auto parts = https_parts(value);
    const bool admitted = parts && (parts->host == WEB_HOST || (payment_started && is_cashier_host(parts->host)));
    return {.verdict = admitted ? NavigationVerdict::ACCEPT : NavigationVerdict::REFUSE};
  }
  // Reloads and history steps skip this, so a used permission cannot be replayed; it admits the
  // client-session page, which the allow-list alone refuses.
  if (cause == NavigationCause::ORDINARY && bridge_permission_) {
    const auto fingerprint = session_fingerprint(value);
    if (fingerprint && *fingerprint == *bridge_permission_) {
      bridge_permission_.reset();
      return {.verdict = NavigationVerdict::ACCEPT};
    }
  }
  const Authority authority = authorized_navigation(value, payment_started);
  if (!authority.allowed) return {.verdict = NavigationVerdict::BLOCK};
  // An allowed bare plan page is replaced by the full plan address instead of loading.
  if (const auto parts = https_parts(value); parts && is_bare_plan_page(*parts)) {
    return {.verdict = NavigationVerdict::RETURN_TO_PLANS};
  }
  return {.verdict = NavigationVerdict::ACCEPT, .starts_payment = authority.starts_payment};
}

NewWindowDecision PurchasePageRules::judge_new_window(std::string_view value, bool payment_started) const {
  if (closed_) return {.verdict = NewWindowVerdict::BLOCK};
  const Authority authority = authorized_navigation(value, payment_started);
  if (!authority.allowed) return {.verdict = NewWindowVerdict::BLOCK};
  if (const auto parts = https_parts(value); parts && is_bare_plan_page(*parts)) {
    return {.verdict = NewWindowVerdict::RETURN_TO_PLANS};
  }
  return {.verdict = NewWindowVerdict::OPEN_HERE, .starts_payment = authority.starts_payment};
}

}  // namespace kovra::purchase
