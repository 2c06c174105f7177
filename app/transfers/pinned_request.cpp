/*
 * Turns a URL into a pinned target and walks a redirect chain one hop at a time. For each hop, the
 * URL is checked again, one admitted address is picked, a GET is sent bound to that address, and
 * the peer actually reached is verified. open_final calls the other helpers in that order. It
 * closes every redirect answer itself and returns only a non-redirect answer, tagged with the hash
 * of its URL.
 */
#include "app/transfers/pinned_request.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "app/domain/digest.h"
#include "app/domain/text.h"
#include "app/transfers/response_checks.h"
#include "app/transfers/transfer_failure.h"
#include "app/transfers/url_parts.h"

namespace kovra::transfers {
namespace {

constexpr std::int64_t DEFAULT_HTTPS_PORT = 443;

[[noreturn]] void refuse(TransferFailureFlags flags = {}) { throw TransferFailure(TransferFailureKind::UNSAFE, flags); }

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ":port" for a written port other than 443; empty otherwise.
std::string port_suffix(const UrlAuthority& authority) {
  if (!authority.port) return {};
  const std::int64_t port = std::stoll(*authority.port);  // validated: 1 to 5 digits
  return port == DEFAULT_HTTPS_PORT ? std::string() : ":" + std::to_string(port);
}

// The hop's own origin as written: scheme, "://", authority, "/".
std::string referer_of(const UrlParts& parts) { return parts.scheme + "://" + parts.authority.value_or("") + "/"; }

}  // namespace

PinnedTarget pin_public_url(const std::string& url, std::int64_t address_attempt, const Resolver& resolver,
                            const AddressPolicy& policy) {
  validate_https_public_url(url, policy);
  const UrlParts parts = split_url(url);
  const UrlAuthority authority = split_authority(parts.authority.value_or(""));
  const std::string host = normalised_host(authority.host);

  std::vector<IpAddress> addresses;
  const auto literal = IpAddress::parse(host);
  // An IPv4 literal is used as written, and an IPv6 literal only when it was bracketed; any other
  // host goes through the resolver.
  if (literal && (literal->is_v4() || authority.bracketed_host)) {
    addresses.push_back(*literal);
  } else {
    addresses = resolve_public_addresses(host, resolver, policy);
  }
  if (addresses.empty()) refuse();
  const auto count = static_cast<std::int64_t>(addresses.size());
  // Keeps the index in range for any attempt, negative ones included: with three addresses,
  // attempt 4 picks index 1 and attempt -1 picks index 2.
  const std::int64_t index = ((address_attempt % count) + count) % count;

  // A host that holds ':' is an IPv6 literal and must be bracketed in the Host header.
  std::string host_header = host.find(':') == std::string::npos ? host : "[" + host + "]";
  host_header += port_suffix(authority);
  return PinnedTarget{std::move(host_header), addresses[static_cast<std::size_t>(index)]};
}

void validate_connected_peer(HttpResponse& response, const IpAddress& expected, bool in_process,
                             const AddressPolicy& policy) {
  const auto& peer = response.peer();
  if (!peer) {
    // A missing peer passes only for an in-process transport; otherwise the answer is closed
    // before refusing.
    if (in_process) return;
    response.close();
    refuse();
  }
  const auto address = IpAddress::parse(peer->address);
  // The client reports no zone; the pinned address is compared without one.
  if (!address || !policy.admits(*address) || address->family() != expected.family() ||
      address->bytes() != expected.bytes()) {
    response.close();
    refuse();
  }
}

HttpResponse open_final(HttpClient& client, const std::string& request_url, const HttpHeaders& headers,
                        const TransferCommand& command, const RequestRoad& road) {
  const bool is_relay = command.delivery_mode == DELIVERY_RELAY_ORIGINAL;
  // max_redirects counts the hops after the first request, so the default 4 allows 5 requests. A
  // negative value allows none, which skips the loop and ends in a refusal.
  const std::int64_t requests = road.max_redirects < 0 ? 0 : road.max_redirects + 1;
  std::string current = request_url;
  for (std::int64_t hop = 0; hop < requests; ++hop) {
    // Pause and stop are checked before pinning, before sending, and again after the peer check,
    // so a long hop can still be interrupted between its steps.
    wait_for_control(command, road.pause_step);
    // No cookie set by an earlier answer is ever sent on.
    client.clear_cookies();
    const PinnedTarget target = pin_public_url(current, command.address_attempt, road.resolver, road.address_policy);

    const UrlParts parts = split_url(current);
    HttpRequest request{.method = "GET", .url = wire_url(current), .headers = headers};
    request.headers.set("Connection", "close");
    request.headers.set("Host", target.host_header);
    // Only the hop's origin is sent as the Referer, never its path or query.
    request.headers.set("Referer", referer_of(parts));
    request.pinned_address = target.selected.address_text();
    wait_for_control(command, road.pause_step);

    HttpResponse response = client.send(std::move(request));
    validate_connected_peer(response, target.selected, road.in_process, road.address_policy);
    wait_for_control(command, road.pause_step);

    const int status = response.status();
    if (!is_redirect(status)) {
      response.extensions()[std::string(FINAL_URI_BINDING_KEY)] = sha256_hex(current);
      return response;
    }
    response.close();
    // A relay request follows no redirect and keeps its partial when refused.
    if (is_relay) refuse({.preserve_partial = true});
    const std::string location = header_value(response.headers(), "Location");
    if (location.empty()) throw TransferFailure(TransferFailureKind::UNAVAILABLE);
    // The redirect target is resolved against the current URL and checked before it becomes the
    // next hop.
    current = validate_https_public_url(resolve_reference(current, location), road.address_policy);
  }
  // Reached only when every allowed request answered with a redirect.
  refuse();
}

}  // namespace kovra::transfers
