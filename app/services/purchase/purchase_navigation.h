#pragma once
// The purchase window's allow-list: which addresses its embedded browser may
// show and which requests its private profile may send. The window shows the
// service's plan, checkout, payment-result and legal pages and the payment
// provider's gateway and cashier pages, and nothing else.
//
// Every address is judged as fully encoded text with a strict HTTPS split and
// exact lower-case host comparison; any failure means "not allowed", never an
// error. Host names are deployment values: the service's web host is the
// build's (build::WEB_HOST), the payment provider's hosts are fixed below.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/build_config.h"

namespace kovra::purchase {

// The product whose plan page the window opens and returns to.
inline constexpr std::string_view PRODUCT = "rudadazivuzireduv";

// The service's web host, in lower case.
inline constexpr std::string_view WEB_HOST = build::WEB_HOST;

// The plan page: "https://<web host>/user/subscription?product=rudadazivuzireduv".
inline const std::string SUBSCRIPTION_URL =
    "https://" + std::string(WEB_HOST) + "/user/subscription?product=" + std::string(PRODUCT);

// The payment provider: its gateway (where a payment starts), its two
// cashier hosts (where it is paid) and the six hosts of its pages' static
// resources.
inline constexpr std::string_view GATEWAY_HOST = "openapi.alipay.com";
inline constexpr std::string_view GATEWAY_PATH = "/gateway.do";
inline constexpr std::array<std::string_view, 2> CASHIER_HOSTS{
    "excashier.alipay.com",
    "mcashier.alipay.com",
};
inline constexpr std::array<std::string_view, 6> PAYMENT_RESOURCES{
    "a.alipayobjects.com", "as.alipayobjects.com", "gw.alipayobjects.com",
    "i.alipayobjects.com", "os.alipayobjects.com", "t.alipayobjects.com",
};
// The gateway method that starts a payment on the provider's page.
inline constexpr std::string_view PAGE_PAY_METHOD = "alipay.trade.page.pay";

inline constexpr std::string_view CLIENT_SESSION_PAGE = "/client-session.html";
inline constexpr std::string_view PLAN_PAGE = "/user/subscription";

// The window's messages: a page that failed to load, and a page outside the
// allow-list.
inline constexpr std::string_view LOAD_ERROR = "页面暂时无法打开，请检查网络后重试。";
inline constexpr std::string_view BLOCKED = "此页面无法在购买窗口打开，请返回套餐页面继续。";

// The longest address the window judges, and the longest inline image.
inline constexpr std::size_t MAX_ADDRESS_LENGTH = 32768;
inline constexpr std::size_t MAX_INLINE_IMAGE_LENGTH = 0x200000;

// A strictly split HTTPS address. It never holds a user name or password,
// its host is never empty, and its port is absent or 443.
struct HttpsParts {
  std::string scheme;     // always "https"
  std::string authority;  // the host, or the host and ":443"
  std::string host;       // lower case
  std::optional<int> port;
  std::string path;      // may be empty
  std::string query;     // after the first "?" before the first "#"; "" when none
  std::string fragment;  // after the first "#"; "" when none
};

// Decoded field name to decoded value.
using Fields = std::unordered_map<std::string, std::string>;

// The split of `value`, or nothing when it is not a strict HTTPS address:
// 1 to 32768 visible ASCII characters without a backslash, scheme "https" in
// any case, no user information, no brackets, a lower-case host and no port
// but an explicit ":443".
std::optional<HttpsParts> https_parts(std::string_view value);

// The fields of a query or fragment text ("a=1&b=2"), or nothing when it has
// more than `maximum` fields, a piece without "=", an empty piece or a
// repeated name. "+" and %XX are decoded; invalid UTF-8 becomes U+FFFD. An
// empty text is the empty mapping.
std::optional<Fields> fields(std::string_view value, std::size_t maximum);

// The session fingerprint (64 lower-case hexadecimal digits of the SHA-256
// digest of the ticket) of a client-session address that opens the plan
// page, or nothing when `value` is not one. Only the digest leaves here.
std::optional<std::string> session_fingerprint(std::string_view value);

// Whether the window may show `value` in its main frame.
bool allowed_navigation(std::string_view value);

// Whether the window's profile may send a request for `value` (fully
// encoded), of an image when `image`; the cashier hosts only once a payment
// has started.
bool request_allowed(std::string_view value, bool image, bool payment_started);

bool is_cashier_host(std::string_view host);

// The plan page without its product query (which the window replaces with
// SUBSCRIPTION_URL).
bool is_bare_plan_page(const HttpsParts& parts);

}  // namespace kovra::purchase
