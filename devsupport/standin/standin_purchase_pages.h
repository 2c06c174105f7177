#pragma once
// The purchase window's pages of the stand-in service: on the web host the
// client-session page, the plan page, checkout, the payment result with its
// receipt, and the legal pages; as the payment provider (requests whose Host
// is the provider's gateway or first cashier host) the gateway, which starts
// the payment and sends the browser on to the cashier, and a cashier page
// whose "pay" link leads back to the payment result; and a resource behind
// HTTP authentication (PROTECTED_PATH). The stand-in keeps no
// record of tickets or payments: the pages only walk the road.
//
// The provider's names are the client's own; a test maps them to the
// stand-in's port in its browser only (and the certificate names them when
// StandinOptions::payment_provider is set).

#include <optional>
#include <string>
#include <string_view>

#include "devsupport/tls_test_server.h"

namespace kovra::devsupport::standin {

// On the web host, a resource that asks for HTTP Basic authentication.
inline constexpr std::string_view PROTECTED_PATH = "/standin/protected";

// The answer to `request` (its path without the query is `path`), or none
// when it is not a purchase-window page.
std::optional<ServerResponse> purchase_page(const ServerRequest& request, const std::string& path,
                                            std::string_view web_host);

}  // namespace kovra::devsupport::standin
