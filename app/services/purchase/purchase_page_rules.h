#pragma once
// The navigation rules of the purchase page, apart from the web engine: which
// main-frame navigations, sub-frames and new windows the page lets happen,
// the one-time load of a client-session address, and the moment a payment
// starts on the provider's gateway.
//
// The payment flag belongs to the window's request filter, which screens
// every request of the profile; these rules read it and say when it must be
// set (`starts_payment`), and nothing ever clears it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kovra::purchase {

// How a main-frame navigation came about, as far as the one-time
// client-session load cares: a reload or a step through the history never
// uses the session permission.
enum class NavigationCause { ORDINARY, RELOAD, BACK_FORWARD };

enum class NavigationVerdict {
  ACCEPT,
  REFUSE,           // stopped silently
  RETURN_TO_PLANS,  // stopped silently; the plan page with its product loads on the next turn of the event loop
  BLOCK,            // stopped, and the window shows its blocked message
};

enum class NewWindowVerdict {
  OPEN_HERE,        // opened in the page itself: the window never gets a second page
  RETURN_TO_PLANS,  // dropped; the plan page with its product loads at once
  BLOCK,            // dropped, and the window shows its blocked message
};

struct NavigationDecision {
  NavigationVerdict verdict = NavigationVerdict::REFUSE;
  bool starts_payment = false;
};

struct NewWindowDecision {
  NewWindowVerdict verdict = NewWindowVerdict::BLOCK;
  bool starts_payment = false;
};

// The main-frame and new-window authority: the allow-list, the cashier
// pages only once the payment has started, and the gateway only for the
// page-pay method, which starts the payment.
struct Authority {
  bool allowed = false;
  bool starts_payment = false;
};
Authority authorized_navigation(std::string_view value, bool payment_started);

class PurchasePageRules {
 public:
  // The fingerprint of the one client-session address the main frame may
  // load next; the window sets it just before it loads that address.
  const std::optional<std::string>& bridge_permission() const { return bridge_permission_; }
  void set_bridge_permission(std::optional<std::string> fingerprint) { bridge_permission_ = std::move(fingerprint); }

  // A closed page refuses every navigation; closing is final.
  bool closed() const { return closed_; }
  void close() { closed_ = true; }

  // `value` is the target address as fully encoded text. Accepting the
  // permitted client-session load uses the permission up.
  NavigationDecision judge_navigation(std::string_view value, NavigationCause cause, bool main_frame,
                                      bool payment_started);
  NewWindowDecision judge_new_window(std::string_view value, bool payment_started) const;

 private:
  std::optional<std::string> bridge_permission_;
  bool closed_ = false;
};

}  // namespace kovra::purchase
