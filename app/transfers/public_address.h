#pragma once
// The rules that keep every transfer on public HTTPS hosts: which URL texts
// are acceptable, which addresses count as public unicast, how a host name
// is resolved and judged, and how a failed resolution is classified. Every
// refusal is a TransferFailure of kind UNSAFE; a resolution failure that may
// pass is TRANSIENT with the partial kept, so the download is retried.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/transfers/ip_address.h"
#include "app/build_flavour.h"

namespace kovra::transfers {

// Host name to address texts. The engine's resolver is replaceable, so tests
// never reach a name server.
using Resolver = std::function<std::vector<std::string>(const std::string& host)>;

// A name-resolution failure with its getaddrinfo code (EAI_*). Resolvers
// report other system failures as std::system_error with an errno value.
class NameResolutionError : public std::runtime_error {
 public:
  explicit NameResolutionError(int code) : std::runtime_error("name resolution failed"), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The operating system's lookup of `host` for port 443 and stream sockets of
// any address family: the distinct address texts in plain text order, so
// that a given address attempt always picks the same address. Throws
// NameResolutionError.
std::vector<std::string> system_resolver(const std::string& host);

// True only for an address that is globally reachable and none of
// multicast, unspecified, reserved, loopback, link-local, private or
// site-local, and outside the special-use networks that the registries count
// as global. An IPv4-mapped IPv6 address is judged by its IPv4 address,
// except for site-local and the special-use networks.
bool is_public_unicast(const IpAddress& address);

// Which addresses a transfer may connect to: public unicast ones. A
// development build can also admit loopback addresses, so that the engine
// and its tools run against local servers; a packaged build cannot.
class AddressPolicy {
 public:
  AddressPolicy() = default;
#if !KOVRA_PACKAGED_BUILD
  static AddressPolicy admitting_loopback();
#endif
  bool admits(const IpAddress& address) const;

 private:
  bool admit_loopback_ = false;
};

// Returns `url` unchanged when it is an acceptable https URL: 1 to 8192
// characters, none at or below U+0020 nor U+007F; scheme "https" in any case;
// a host; no user information (not even an empty "@"); no fragment text; a
// port, when written, of ASCII digits from 0 to 65535; a host that is not
// "localhost" or a name under ".localhost" or ".local"; an IP literal host
// that the policy admits. A host name is not resolved here. Throws
// TransferFailure(UNSAFE).
const std::string& validate_https_public_url(const std::string& url, const AddressPolicy& policy);

// The host's addresses in the resolver's order, duplicates kept, all
// admitted by the policy; one address that is not refuses the whole host.
// Throws TransferFailure: TRANSIENT (partial kept) for a temporary lookup
// failure or an empty answer, UNSAFE for anything else.
std::vector<IpAddress> resolve_public_addresses(const std::string& host, const Resolver& resolver,
                                                const AddressPolicy& policy);

// The host of a URL as the address checks compare it: case-folded, every
// trailing dot removed.
std::string normalised_host(const std::string& host);

}  // namespace kovra::transfers
