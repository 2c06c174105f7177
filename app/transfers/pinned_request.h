#pragma once
// Every request of a transfer goes out here, one GET per hop. The HTTP
// client never picks an address, resolves a name or follows a redirect by
// itself: for each hop the host is resolved and judged here, the connection
// is pinned to one checked address while TLS still presents and verifies the
// URL's host name, and the peer actually reached is checked before anything
// of the answer is used. Redirects are followed by hand, each target checked
// again from the start; a relay request follows none, so its bearer token
// never reaches a second URL.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/platform/http_client.h"
#include "app/transfers/ip_address.h"
#include "app/transfers/public_address.h"
#include "app/transfers/transfer_control.h"
#include "app/transfers/transfer_records.h"

namespace kovra::transfers {

// Extension key of the final answer: SHA-256 (lower-case hex) of the final
// hop's URL text, which binds a direct download's partial to the resource.
inline constexpr std::string_view FINAL_URI_BINDING_KEY = "kovra_final_uri_binding";

// The engine settings the hop loop reads.
struct RequestRoad {
  Resolver resolver;
  std::int64_t max_redirects = 4;
  // Answers come from an in-process transport, which has no connection to check.
  bool in_process = false;
  AddressPolicy address_policy;
  PauseStep pause_step;
};

// Where one hop goes.
struct PinnedTarget {
  std::string host_header;  // lower-case host (IPv6 in brackets), ":port" unless absent or 443
  IpAddress selected;       // the address the connection must reach
};

// Checks the URL again, takes its host as an IP literal or resolves it (every
// address must be admitted), and picks the address at `address_attempt`
// modulo their number, so that successive attempts walk through them.
PinnedTarget pin_public_url(const std::string& url, std::int64_t address_attempt, const Resolver& resolver,
                            const AddressPolicy& policy);

// Returns when the answer came from `expected` (admitted by the policy, of
// the same IP version); otherwise closes the answer and throws
// TransferFailure(UNSAFE). An answer without a connection passes only from
// an in-process transport.
void validate_connected_peer(HttpResponse& response, const IpAddress& expected, bool in_process,
                             const AddressPolicy& policy);

// Sends the request for `request_url` (already checked) with `headers` and
// follows redirects by hand, at most max_redirects of them; returns the
// first answer that is not a redirect, its body unread, with the final-URL
// binding stored under FINAL_URI_BINDING_KEY. Every answer not returned is
// closed here. Throws TransferFailure; failures of the HTTP client while
// sending, and InvalidValue for a redirect target that cannot be split, pass
// unchanged.
HttpResponse open_final(HttpClient& client, const std::string& request_url, const HttpHeaders& headers,
                        const TransferCommand& command, const RequestRoad& road);

}  // namespace kovra::transfers
