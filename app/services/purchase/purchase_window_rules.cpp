#include "app/services/purchase/purchase_window_rules.h"

#include "app/domain/text.h"
#include "app/services/purchase/purchase_navigation.h"

namespace kovra::purchase {

std::string shown_error(std::string_view message) {
  if (message.empty() || text::code_point_count(message) > MAX_SHOWN_ERROR_LENGTH ||
      message.find("://") != std::string_view::npos || message.find("client_ticket") != std::string_view::npos) {
    return std::string(LOAD_ERROR);
  }
  return std::string(message);
}

std::optional<std::string> SessionLedger::admit(std::string_view address) {
  auto fingerprint = session_fingerprint(address);
  if (!fingerprint || fingerprints_.contains(*fingerprint) || fingerprints_.size() >= MAX_SESSION_ADDRESSES) {
    return std::nullopt;
  }
  fingerprints_.insert(*fingerprint);
  return fingerprint;
}

ViewAddressVerdict judge_view_address(std::string_view address, bool session_started, const SessionLedger& ledger,
                                      bool payment_started) {
  // The empty page a new view starts on; once a session has started it is
  // judged like any other address.
  if (!session_started && (address.empty() || address == "about:blank")) return ViewAddressVerdict::FINE;
  const auto parts = https_parts(address);
  // The client-session page as its script leaves it (fragment emptied), or
  // with a ticket this window issued.
  if (parts && session_started && parts->host == WEB_HOST && parts->path == CLIENT_SESSION_PAGE &&
      parts->query.empty()) {
    if (parts->fragment.empty()) return ViewAddressVerdict::FINE;
    const auto fingerprint = session_fingerprint(address);
    if (fingerprint && ledger.contains(*fingerprint)) return ViewAddressVerdict::FINE;
  }
  bool allowed = parts && allowed_navigation(address);
  if (allowed && is_cashier_host(parts->host)) allowed = payment_started;
  if (!allowed) return ViewAddressVerdict::BLOCK;
  if (is_bare_plan_page(*parts)) return ViewAddressVerdict::RETURN_TO_PLANS;
  return ViewAddressVerdict::FINE;
}

}  // namespace kovra::purchase
