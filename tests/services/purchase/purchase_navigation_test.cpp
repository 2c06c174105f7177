/*
 * Tests for the purchase window's address rules, built on constants from the navigation header
 * (hosts, limits, the subscription address). https_parts splits an address only when it is in a
 * strict https form. fields parses a query or fragment into decoded, unique pairs under a cap.
 * session_fingerprint reduces a client-session address to the SHA-256 hex of its ticket.
 * allowed_navigation and request_allowed decide which pages and which subresources the window may
 * load. Session addresses are built with client_session_url, the same way the app builds them, so
 * the fingerprint cases match real addresses.
 */
#include "app/services/purchase/purchase_navigation.h"

#include <gtest/gtest.h>

#include "app/domain/digest.h"
#include "app/domain/secrets.h"
#include "app/services/account/web_session_link.h"

namespace kovra::purchase {
namespace {

const std::string WEB(WEB_HOST);
const std::string SITE = "https://" + WEB;
const std::string GATEWAY = "https://" + std::string(GATEWAY_HOST);
const std::string CASHIER = "https://" + std::string(CASHIER_HOSTS[0]);
// A well-formed ticket for the fingerprint cases. ENCODED_NEXT is the subscription page address
// with its product field, percent-encoded the way it stands in a session fragment's next field.
const std::string TICKET = "wt_0123456789abcdefXYZ";
const std::string ENCODED_NEXT = "https%3A%2F%2F" + WEB + "%2Fuser%2Fsubscription%3Fproduct%3Drudadazivuzireduv";

// Wraps the ticket and builds a client-session address from the web host, with the subscription
// address as next.
std::string session_address(const std::string& ticket) {
  return client_session_url(WEB_HOST, SUBSCRIPTION_URL, WebSessionTicket(ticket));
}

TEST(HttpsPartsTest, SplitsAStrictAddressIntoItsParts) {
  // The scheme matches in any case and comes back lowercased. An explicit :443 stays in the
  // authority while the host is bare. The query ends at the first '#', and everything after it is
  // fragment, including further '?' and '#'.
  const auto parts = https_parts("HTTPS://" + WEB + ":443/user/subscription?product=x&y=1#top?a#b");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->authority, WEB + ":443");
  EXPECT_EQ(parts->host, WEB);
  EXPECT_EQ(parts->port, 443);
  EXPECT_EQ(parts->path, "/user/subscription");
  EXPECT_EQ(parts->query, "product=x&y=1");
  EXPECT_EQ(parts->fragment, "top?a#b");

  // With nothing after the host, each part is an empty string and the port is nullopt, so callers
  // can tell an absent port from an explicit 443.
  const auto bare = https_parts(SITE);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->path, "");
  EXPECT_EQ(bare->query, "");
  EXPECT_EQ(bare->fragment, "");

  // An empty query between '?' and '#' gives the same empty string as having no '?'.
  const auto empty_query = https_parts(SITE + "/a?#f");
  ASSERT_TRUE(empty_query);
  EXPECT_EQ(empty_query->path, "/a");
  EXPECT_EQ(empty_query->query, "");
  EXPECT_EQ(empty_query->fragment, "f");
}

// Refused forms: any port text other than a plain 443 (a leading zero, empty, out of range,
// overflowing, non-digit, repeated), uppercase letters in the host, another scheme or a missing
// "//", an empty host, any userinfo, bracketed hosts, whitespace, control characters, non-ASCII
// bytes, backslashes, and text before the scheme.
TEST(HttpsPartsTest, RefusesEveryLooseForm) {
  const std::vector<std::string> refused = {
      "",
      "https://" + WEB + ":0443/",
      "https://" + WEB + ":/",
      "https://" + WEB + ":8443/",
      "https://" + WEB + ":65536/",
      "https://" + WEB + ":99999999999999999999/",
      "https://" + WEB + ":44a/",
      "https://" + WEB + ":443:443/",
      "https://WWW." + WEB + "/",
      "https://Www.example.test/",
      "http://" + WEB + "/",
      "ftp://" + WEB + "/",
      "https:" + WEB + "/",
      "https:/" + WEB + "/",
      "https:///user/subscription",
      "https://:443/",
      "https://@" + WEB + "/",
      "https://user@" + WEB + "/",
      "https://user:secret@" + WEB + "/",
      "https://evil.test@" + WEB + "/",
      "https://[::1]/",
      "https://[" + WEB + "]/",
      "https://" + WEB + "/a b",
      "https://" + WEB + "/a\tb",
      " https://" + WEB + "/",
      "https://" + WEB + "/\n",
      "https://" + WEB + "/caf\xC3\xA9",
      "https://" + WEB + "\\@evil.test/",
      "https://" + WEB + "/a\\b",
      "1https://" + WEB + "/",
      "://" + WEB + "/",
      "//" + WEB + "/",
      "about:blank",
      "data:image/png;base64,AAAA",
  };
  for (const auto& value : refused) EXPECT_FALSE(https_parts(value)) << value;
}

TEST(HttpsPartsTest, AcceptsUpTo32768Characters) {
  const std::string prefix = SITE + "/";
  // MAX_ADDRESS_LENGTH is inclusive: padding the path to exactly that length passes, and one more
  // character fails.
  EXPECT_TRUE(https_parts(prefix + std::string(MAX_ADDRESS_LENGTH - prefix.size(), 'a')));
  EXPECT_FALSE(https_parts(prefix + std::string(MAX_ADDRESS_LENGTH - prefix.size() + 1, 'a')));
}

// Each text is parsed with a cap of 2 fields. Only the first '=' splits, so later ones stay in the
// value. '+' becomes a space and percent escapes decode in names as well as values. A malformed
// escape is kept as literal text, and a decoded byte that is not valid UTF-8 becomes the
// replacement character.
TEST(FieldsTest, ParsesQueryTexts) {
  const std::vector<std::pair<std::string, Fields>> parsed = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=", {{"a", ""}}},
      {"=v", {{"", "v"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"a=x+y", {{"a", "x y"}}},
      {"a=x%20y", {{"a", "x y"}}},
      {"a=%2B", {{"a", "+"}}},
      {"a=%zz%4", {{"a", "%zz%4"}}},
      {"a=%e4%B8%AD", {{"a", "\xE4\xB8\xAD"}}},
      {"a=%ff", {{"a", "\xEF\xBF\xBD"}}},
      {"n%61me=1", {{"name", "1"}}},
  };
  for (const auto& [text, expected] : parsed) {
    const auto result = fields(text, 2);
    ASSERT_TRUE(result) << text;
    EXPECT_EQ(*result, expected) << text;
  }
}

TEST(FieldsTest, RefusesMalformedOrTooManyFields) {
  // An empty text is zero fields and passes even with a cap of 0, while two fields under a cap of
  // 1 fail.
  EXPECT_EQ(fields("", 0), Fields{});
  EXPECT_FALSE(fields("a=1&b=2", 1));
  EXPECT_TRUE(fields("a=1&b=2", 2));
  // Malformed texts: a field without '=', an empty field from a leading, trailing or doubled '&',
  // and any repeated name, including one ("%61") that only repeats after decoding.
  for (const std::string text : {"a", "a=1&b", "&a=1", "a=1&", "a=1&&b=2", "a=1&a=1", "a=1&%61=2", "a=1&a=2"}) {
    EXPECT_FALSE(fields(text, 64)) << text;
  }
}

TEST(SessionFingerprintTest, IsTheDigestOfTheTicketWhateverTheFieldOrderOrEncoding) {
  // The fingerprint is the SHA-256 hex of the decoded ticket. Field order, an empty query before
  // the fragment, a percent-encoded letter and an explicit :443 all give the same digest.
  const std::string digest = sha256_hex(TICKET);
  EXPECT_EQ(session_fingerprint(session_address(TICKET)), digest);
  EXPECT_EQ(session_fingerprint(SITE + "/client-session.html#client_ticket=" + TICKET + "&next=" + ENCODED_NEXT),
            digest);
  EXPECT_EQ(session_fingerprint(SITE + "/client-session.html?#next=" + ENCODED_NEXT + "&client_ticket=" + TICKET),
            digest);
  // The same ticket with one letter percent-encoded is the same ticket.
  EXPECT_EQ(session_fingerprint(SITE + "/client-session.html#next=" + ENCODED_NEXT +
                                "&client_ticket=%77t_0123456789abcdefXYZ"),
            digest);
  EXPECT_EQ(session_fingerprint(SITE + ":443/client-session.html#next=" + ENCODED_NEXT + "&client_ticket=" + TICKET),
            digest);
  EXPECT_NE(session_fingerprint(session_address("wt_another_ticket_0")), digest);
  // Tickets of 16 and 8192 characters are the accepted ends; the refusals below show that 15 and
  // 8193 fail.
  EXPECT_EQ(session_fingerprint(session_address(std::string(16, 'a'))), sha256_hex(std::string(16, 'a')));
  EXPECT_EQ(session_fingerprint(session_address(std::string(8192, 'a'))), sha256_hex(std::string(8192, 'a')));
}

// Refused: a missing or empty fragment, a query field, an extra or repeated fragment field, a
// missing ticket, a next that differs from ENCODED_NEXT, a ticket of the wrong length or holding
// '+' or an encoded '/', a trailing slash, another path, another host, scheme or port.
TEST(SessionFingerprintTest, RefusesEveryOtherAddress) {
  const std::string page = SITE + "/client-session.html";
  const std::string ticket_field = "&client_ticket=" + TICKET;
  const std::vector<std::string> refused = {
      page,
      page + "#",
      page + "?x=1#next=" + ENCODED_NEXT + ticket_field,
      page + "#next=" + ENCODED_NEXT + ticket_field + "&x=1",
      page + "#next=" + ENCODED_NEXT,
      page + "#next=" + ENCODED_NEXT + "%2F" + ticket_field,
      page + "#next=https%3A%2F%2F" + WEB + "%2Fuser%2Fdashboard" + ticket_field,
      page + "#next=" + ENCODED_NEXT + "&client_ticket=" + std::string(15, 'a'),
      page + "#next=" + ENCODED_NEXT + "&client_ticket=" + std::string(8193, 'a'),
      page + "#next=" + ENCODED_NEXT + "&client_ticket=wt_0123456789+abcdef",
      page + "#next=" + ENCODED_NEXT + "&client_ticket=wt_0123456789%2Fabcdef",
      page + "#next=" + ENCODED_NEXT + ticket_field + "&next=" + ENCODED_NEXT,
      SITE + "/client-session.html/#next=" + ENCODED_NEXT + ticket_field,
      SITE + "/user/subscription#next=" + ENCODED_NEXT + ticket_field,
      "https://evil.test/client-session.html#next=" + ENCODED_NEXT + ticket_field,
      "http://" + WEB + "/client-session.html#next=" + ENCODED_NEXT + ticket_field,
      "https://" + WEB + ":8443/client-session.html#next=" + ENCODED_NEXT + ticket_field,
  };
  // Failure output is cut to 200 characters because one case carries an 8193-character ticket.
  for (const auto& value : refused) EXPECT_FALSE(session_fingerprint(value)) << value.substr(0, 200);
}

TEST(AllowedNavigationTest, AdmitsThePurchasePagesAndThePaymentProvider) {
  // The plan's prefix "rudadazivuzireduv_" is 18 characters, so 128 - 18 x's make a 128-character
  // plan, which passes; the refusals' 128 - 17 makes 129, which fails. The cashier hosts take any
  // path, and a fragment as well.
  const std::vector<std::string> allowed = {
      SUBSCRIPTION_URL,
      SITE + "/user/subscription",
      SITE + "/user/subscription?",
      SITE + ":443/user/subscription?product=rudadazivuzireduv",
      SITE + "/checkout?plan=rudadazivuzireduv_",
      SITE + "/checkout?plan=rudadazivuzireduv_year-2",
      SITE + "/checkout?plan=rudadazivuzireduv_" + std::string(128 - 18, 'x'),
      SITE + "/payment/success",
      SITE + "/payment/success?out_trade_no=1&total=2",
      SITE + "/privacy",
      SITE + "/disclaimer?x",
      SITE + "/terms",
      GATEWAY + "/gateway.do",
      GATEWAY + "/gateway.do?method=anything&charset=utf-8",
      CASHIER + "/",
      CASHIER + "/standard/lightpay/lightPayCashier.htm?orderId=1#top",
      "https://" + std::string(CASHIER_HOSTS[1]) + "/x",
  };
  for (const auto& value : allowed) EXPECT_TRUE(allowed_navigation(value)) << value;
}

TEST(AllowedNavigationTest, RefusesEverythingElse) {
  // Refused: a fragment or an extra or different field, trailing slashes, a checkout plan without
  // the underscore suffix or with '.', '+', a space or a further field, the session page even with
  // a ticket, the dashboard and the site root, hosts that only contain the service host, an
  // encoded dot in the host, a payment-resource host as a page, and non-https addresses.
  const std::vector<std::string> refused = {
      SUBSCRIPTION_URL + "#top",
      SUBSCRIPTION_URL + "&x=1",
      SITE + "/user/subscription?product=other",
      SITE + "/user/subscription?x=1",
      SITE + "/user/subscription/",
      SITE + "/checkout",
      SITE + "/checkout?plan=rudadazivuzireduv",
      SITE + "/checkout?plan=other_month",
      SITE + "/checkout?plan=rudadazivuzireduv_" + std::string(128 - 17, 'x'),
      SITE + "/checkout?plan=rudadazivuzireduv_a.b",
      SITE + "/checkout?plan=rudadazivuzireduv_a+b",
      SITE + "/checkout?plan=rudadazivuzireduv_a%20b",
      SITE + "/checkout?plan=rudadazivuzireduv_a&x=1",
      SITE + "/payment/success/",
      SITE + "/payment/success#done",
      SITE + "/client-session.html",
      session_address(TICKET),
      SITE + "/user/dashboard",
      SITE + "/",
      SITE,
      GATEWAY + "/gateway.do#x",
      GATEWAY + "/gateway.do/",
      GATEWAY + "/other",
      "http://" + WEB + "/user/subscription",
      "https://" + WEB + ":8443/user/subscription",
      "https://user@" + WEB + "/user/subscription",
      "https://" + WEB + ".evil.test/user/subscription",
      "https://evil" + WEB + "/user/subscription",
      "https://evil.test/" + WEB + "/user/subscription",
      "https://evil.test#@" + WEB + "/user/subscription",
      "https://" + WEB + "%2Eevil.test/user/subscription",
      "https://" + std::string(PAYMENT_RESOURCES[0]) + "/x.js",
      "https://excashier.alipay.com.evil.test/",
      "about:blank",
      "",
  };
  for (const auto& value : refused) EXPECT_FALSE(allowed_navigation(value)) << value;
}

// Requests are looser than navigations: any path on the service or gateway host passes, and a
// payment-resource host passes for an image before payment. The cashier passes only once
// payment_started is true. Other schemes, ports and hosts fail. An inline data: address passes
// only for images, only with this exact lowercase prefix, and only up to MAX_INLINE_IMAGE_LENGTH
// characters in all.
TEST(RequestAllowedTest, LetsThroughTheServiceAndTheProviderOnly) {
  struct Case {
    std::string address;
    bool image;
    bool payment_started;
    bool allowed;
  };
  const std::string inline_prefix = "data:image/png;base64,";
  const std::vector<Case> cases = {
      {SITE + "/static/app.js", false, false, true},
      {SITE + "/anything?x#y", false, false, true},
      {GATEWAY + "/gateway.do?method=x", false, false, true},
      {GATEWAY + "/any/path.css", false, false, true},
      {"https://" + std::string(PAYMENT_RESOURCES[5]) + "/a.png", true, false, true},
      {CASHIER + "/pay", false, false, false},
      {CASHIER + "/pay", false, true, true},
      {"https://evil.test/a.png", true, true, false},
      {"http://" + WEB + "/static/app.js", false, true, false},
      {"https://" + WEB + ":8443/x", false, true, false},
      {"wss://" + WEB + "/socket", false, true, false},
      {inline_prefix + std::string(MAX_INLINE_IMAGE_LENGTH - inline_prefix.size(), 'A'), true, false, true},
      {inline_prefix + std::string(MAX_INLINE_IMAGE_LENGTH - inline_prefix.size() + 1, 'A'), true, false, false},
      {inline_prefix + "AAAA", false, false, false},
      {"data:text/html,<p>x</p>", true, false, false},
      {"Data:image/png;base64,AAAA", true, false, false},
  };
  for (const auto& c : cases) {
    // Failure output is cut to 120 characters because the inline cases reach the inline-image
    // limit.
    EXPECT_EQ(request_allowed(c.address, c.image, c.payment_started), c.allowed) << c.address.substr(0, 120);
  }
}

}  // namespace
}  // namespace kovra::purchase
