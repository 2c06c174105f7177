#pragma once
// The purchase window's own rules, apart from its widgets: which
// client-session addresses it loads (each at most once, at most 64 in its
// life), which addresses its view may reach, and which messages it may show.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kovra::purchase {

inline constexpr std::string_view SESSION_EXPIRED = "页面授权已失效，请重新打开购买页面。";
inline constexpr std::size_t MAX_SESSION_ADDRESSES = 64;
inline constexpr std::size_t MAX_SHOWN_ERROR_LENGTH = 300;

// The text the window shows for a caller's error message: the message
// itself, unless it is empty, longer than 300 characters (code points), or
// holds "://" or "client_ticket" (it might carry an address or a ticket),
// in which case LOAD_ERROR.
std::string shown_error(std::string_view message);

// The fingerprints of the client-session addresses a window has accepted.
class SessionLedger {
 public:
  // The fingerprint of `address`, recorded, when the window may load it: a
  // valid client-session address whose ticket was not tried before, while
  // fewer than 64 were accepted. Nothing otherwise.
  std::optional<std::string> admit(std::string_view address);

  bool contains(const std::string& fingerprint) const { return fingerprints_.contains(fingerprint); }
  std::size_t size() const { return fingerprints_.size(); }
  void clear() { fingerprints_.clear(); }

 private:
  std::set<std::string> fingerprints_;
};

enum class ViewAddressVerdict {
  FINE,             // nothing to do
  BLOCK,            // the window shows its blocked message
  RETURN_TO_PLANS,  // the bare plan page: replaced with the plan page with its product on the next turn
};

// The window's second look at every address its view reaches (fully
// encoded text): the allow-list again, the cashier only once the payment has
// started, and the client-session page only as this window left it.
ViewAddressVerdict judge_view_address(std::string_view address, bool session_started, const SessionLedger& ledger,
                                      bool payment_started);

}  // namespace kovra::purchase
