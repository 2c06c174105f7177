#pragma once
// Addresses of the client-session page, which opens one of the account's web
// pages signed in without the session token ever reaching a browser: it
// carries a one-time web-session ticket and the page to open next in its
// fragment.
//
//   https://<web host>/client-session.html#next=<page>&client_ticket=<ticket>
//
// No query, no port; both values form-encoded (RFC 3986 unreserved bytes
// kept, every other byte as %XX in upper case).

#include <array>
#include <string>
#include <string_view>

#include "app/domain/secrets.h"

namespace kovra {

// The account pages that a client-session address may open.
inline constexpr std::array<std::string_view, 3> ALLOWED_WEB_PATHS{
    "/user/subscription",
    "/user/invite",
    "/user/dashboard",
};

// The one query that a page may carry: the subscription page's product.
inline constexpr std::string_view SUBSCRIPTION_PATH = "/user/subscription";
inline constexpr std::string_view SUBSCRIPTION_QUERY = "product=rudadazivuzireduv";

inline constexpr std::string_view CLIENT_SESSION_PATH = "/client-session.html";

// The normalised form of an account page on `web_host`:
// "https://" + web host + path, and "?" + query for the subscription product.
// Accepted are exactly the four normalised forms and the same four with
// ":443" after the host, character for character: no other case, escaping,
// port, user information, trailing "?", "#" or "/", white space or non-ASCII
// character. Anything else raises ProtocolError, which carries nothing of the
// target.
std::string validated_web_target(std::string_view target, std::string_view web_host);

// The client-session address on `web_host` that opens `next` (a normalised
// target) with `ticket`. The ticket's text is read here and nowhere else.
std::string client_session_url(std::string_view web_host, std::string_view next, const WebSessionTicket& ticket);

}  // namespace kovra
