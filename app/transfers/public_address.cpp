/*
 * Decides which hosts and addresses a transfer may reach. URL text is screened, host names are
 * folded and checked against local names, and literal or resolved addresses are tested against
 * fixed tables of address classes. The tables are built once and shared by every check.
 * validate_https_public_url screens a URL without resolving it. resolve_public_addresses runs a
 * replaceable resolver, sorts its failures into retryable and refused, and requires every answer
 * to pass the AddressPolicy.
 */
#include "app/transfers/public_address.h"

#include <netdb.h>
#include <sys/socket.h>

#include <QString>
#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <set>
#include <string_view>
#include <system_error>

#include "app/domain/text.h"
#include "app/transfers/transfer_failure.h"
#include "app/transfers/url_parts.h"
#include "app/build_flavour.h"

namespace kovra::transfers {
namespace {

constexpr std::size_t MAX_URL_CHARACTERS = 8192;

struct NetworkList {
  std::vector<IpNetwork> networks;
  std::vector<IpNetwork> exceptions;

  bool holds(const IpAddress& address) const {
    const auto inside = [&](const IpNetwork& network) { return network.contains(address); };
    return std::any_of(networks.begin(), networks.end(), inside) &&
           std::none_of(exceptions.begin(), exceptions.end(), inside);
  }
};

std::vector<IpNetwork> networks(std::initializer_list<std::string_view> texts) {
  std::vector<IpNetwork> parsed;
  for (std::string_view text : texts) parsed.push_back(IpNetwork::parse(text));
  return parsed;
}

// The address classes of the IANA special-purpose registries, as fixed here.
struct AddressClasses {
  NetworkList private_v4{networks({"0.0.0.0/8", "10.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
                                   "192.0.0.0/24", "192.0.0.170/31", "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15",
                                   "198.51.100.0/24", "203.0.113.0/24", "240.0.0.0/4", "255.255.255.255/32"}),
                         networks({"192.0.0.9/32", "192.0.0.10/32"})};
  IpNetwork shared_v4 = IpNetwork::parse("100.64.0.0/10");
  IpNetwork multicast_v4 = IpNetwork::parse("224.0.0.0/4");
  IpNetwork reserved_v4 = IpNetwork::parse("240.0.0.0/4");
  IpNetwork loopback_v4 = IpNetwork::parse("127.0.0.0/8");
  IpNetwork link_local_v4 = IpNetwork::parse("169.254.0.0/16");

  NetworkList private_v6{
      networks({"::1/128", "::/128", "::ffff:0:0/96", "64:ff9b:1::/48", "100::/64", "2001::/23", "2001:db8::/32",
                "2002::/16", "3fff::/20", "fc00::/7", "fe80::/10"}),
      networks({"2001:1::1/128", "2001:1::2/128", "2001:3::/32", "2001:4:112::/48", "2001:20::/28", "2001:30::/28"})};
  IpNetwork multicast_v6 = IpNetwork::parse("ff00::/8");
  std::vector<IpNetwork> reserved_v6 =
      networks({"::/8", "100::/8", "200::/7", "400::/6", "800::/5", "1000::/4", "4000::/3", "6000::/3", "8000::/3",
                "a000::/3", "c000::/3", "e000::/4", "f000::/5", "f800::/6", "fe00::/9"});
  IpNetwork link_local_v6 = IpNetwork::parse("fe80::/10");
  IpNetwork site_local_v6 = IpNetwork::parse("fec0::/10");

  // Ranges the registries count as global that no transfer may reach.
  std::vector<IpNetwork> special_use_deny = networks(
      {"192.88.99.0/24", "64:ff9b::/96", "64:ff9b:1::/48", "100::/64", "100:0:0:1::/64", "2001::/32", "2001:2::/48",
       "2001:10::/28", "2001:20::/28", "2001:30::/28", "2002::/16", "3ffe::/16", "3fff::/20", "5f00::/16"});
};

// A function-local static is built on the first call, thread-safely since C++11, and lives for the
// whole program, so the returned reference stays valid.
const AddressClasses& classes() {
  static const AddressClasses tables;
  return tables;
}

// Reads 4 bytes for an IPv4 address and all 16 for IPv6, giving the unspecified address of each
// family.
bool is_all_zero(const IpAddress& address) {
  const auto& bytes = address.bytes();
  return std::all_of(bytes.begin(), bytes.begin() + (address.is_v4() ? 4 : 16), [](auto b) { return b == 0; });
}

// Fifteen leading zero bytes and a final 1 form ::1.
bool is_v6_loopback(const IpAddress& address) {
  const auto& bytes = address.bytes();
  return std::all_of(bytes.begin(), bytes.begin() + 15, [](auto b) { return b == 0; }) && bytes[15] == 1;
}

// Multicast, unspecified, reserved, loopback, link-local, private, or not global.
bool fails_v4_classes(const IpAddress& v4) {
  const AddressClasses& c = classes();
  const bool is_private = c.private_v4.holds(v4);
  const bool is_global = !is_private && !c.shared_v4.contains(v4);
  return !is_global || c.multicast_v4.contains(v4) || is_all_zero(v4) || c.reserved_v4.contains(v4) ||
         c.loopback_v4.contains(v4) || c.link_local_v4.contains(v4) || is_private;
}

// Has no separate global test as the IPv4 check does; site-local and the special-use ranges are
// left to is_public_unicast.
bool fails_v6_classes(const IpAddress& v6) {
  const AddressClasses& c = classes();
  const bool is_private = c.private_v6.holds(v6);
  const auto reserved = std::any_of(c.reserved_v6.begin(), c.reserved_v6.end(),
                                    [&](const IpNetwork& network) { return network.contains(v6); });
  return is_private || c.multicast_v6.contains(v6) || is_all_zero(v6) || reserved || is_v6_loopback(v6) ||
         c.link_local_v6.contains(v6);
}

bool is_loopback(const IpAddress& address) {
  return address.is_v4() ? classes().loopback_v4.contains(address) : is_v6_loopback(address);
}

// Holds only the EAI_* codes the platform headers define, so an absent macro just leaves its code
// out; resolve_public_addresses keeps the result in a static set.
std::set<int> retryable_dns_errors() {
  std::set<int> codes;
#ifdef EAI_AGAIN
  codes.insert(EAI_AGAIN);
#endif
#ifdef EAI_NONAME
  codes.insert(EAI_NONAME);
#endif
#ifdef EAI_FAIL
  codes.insert(EAI_FAIL);
#endif
#ifdef EAI_NODATA
  codes.insert(EAI_NODATA);
#endif
#ifdef EAI_SYSTEM
  codes.insert(EAI_SYSTEM);
#endif
  return codes;
}

// Error numbers of a lookup that may pass: timeouts and connection failures.
bool is_retryable_network_error(int error_number) {
  static const std::set<int> platform_errors = {EAGAIN,       EWOULDBLOCK,  EINTR,    ETIMEDOUT,   ECONNRESET,
                                                ECONNABORTED, ECONNREFUSED, ENETDOWN, ENETUNREACH, EHOSTDOWN,
                                                EHOSTUNREACH, ENETRESET,    ENOTCONN, EPIPE,       ESHUTDOWN};
  // The same conditions as Windows socket codes.
  static const std::set<int> winsock_errors = {10004, 10035, 10050, 10051, 10052, 10053,
                                               10054, 10057, 10060, 10061, 10064, 10065};
  return platform_errors.contains(error_number) || winsock_errors.contains(error_number);
}

[[noreturn]] void refuse() { throw TransferFailure(TransferFailureKind::UNSAFE); }
[[noreturn]] void retry_later() { throw TransferFailure(TransferFailureKind::TRANSIENT, {.preserve_partial = true}); }

// The length cap of 5 keeps std::stoi from overflowing before the range test; e.g. "65535" passes,
// "65536" fails the range, "000080" fails on length and "" on emptiness.
bool is_port_text(const std::string& port) {
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  return std::stoi(port) <= 65535;
}

bool is_local_name(std::string_view host) {
  return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local");
}

}  // namespace

// getaddrinfo failures leave as NameResolutionError with their EAI code; answers are requested for
// port 443 and stream sockets.
std::vector<std::string> system_resolver(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int code = ::getaddrinfo(host.c_str(), "443", &hints, &found); code != 0) {
    throw NameResolutionError(code);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> answers(found, &::freeaddrinfo);
  std::set<std::string> texts;
  for (const addrinfo* answer = found; answer; answer = answer->ai_next) {
    // Each answer is turned back into numeric text; one getnameinfo cannot format is skipped, and
    // the std::set drops repeats and orders the texts.
    char buffer[NI_MAXHOST] = {};
    if (::getnameinfo(answer->ai_addr, answer->ai_addrlen, buffer, sizeof buffer, nullptr, 0, NI_NUMERICHOST) == 0) {
      texts.insert(buffer);
    }
  }
  return {texts.begin(), texts.end()};
}

bool is_public_unicast(const IpAddress& address) {
  if (address.is_v4()) {
    if (fails_v4_classes(address)) return false;
  } else {
    const auto mapped = address.mapped_v4();
    if (mapped ? fails_v4_classes(*mapped) : fails_v6_classes(address)) return false;
    if (classes().site_local_v6.contains(address)) return false;
  }
  const auto& deny = classes().special_use_deny;
  return std::none_of(deny.begin(), deny.end(), [&](const IpNetwork& network) { return network.contains(address); });
}

#if !KOVRA_PACKAGED_BUILD
// Compiled only when KOVRA_PACKAGED_BUILD is false, so a packaged build has no way to set
// admit_loopback_.
AddressPolicy AddressPolicy::admitting_loopback() {
  AddressPolicy policy;
  policy.admit_loopback_ = true;
  return policy;
}
#endif

bool AddressPolicy::admits(const IpAddress& address) const {
  return is_public_unicast(address) || (admit_loopback_ && is_loopback(address));
}

// ASCII hosts are lowered byte by byte; any byte of 0x80 or above sends the whole host through
// Qt's Unicode case folding from UTF-8. Every trailing dot is then dropped, e.g. "Example.COM.."
// gives "example.com" and "." gives "".
std::string normalised_host(const std::string& host) {
  std::string folded;
  if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    folded = host;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  } else {
    folded = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())).toCaseFolded().toStdString();
  }
  while (!folded.empty() && folded.back() == '.') folded.pop_back();
  return folded;
}

const std::string& validate_https_public_url(const std::string& url, const AddressPolicy& policy) {
  if (!text::is_valid_utf8(url)) refuse();
  const std::size_t characters = text::code_point_count(url);
  if (characters < 1 || characters > MAX_URL_CHARACTERS) refuse();
  if (std::any_of(url.begin(), url.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F;
      })) {
    refuse();
  }
  UrlParts parts;
  UrlAuthority authority;
  try {
    // Errors from either split surface only as an UNSAFE refusal. An absent authority is split as
    // the empty text and is refused either here or by the empty-host test below.
    parts = split_url(url);
    authority = split_authority(parts.authority.value_or(""));
  } catch (const InvalidValue&) {
    refuse();
  }
  if (parts.scheme != "https" || authority.host.empty() || authority.has_user_information ||
      !parts.fragment.value_or("").empty() || (authority.port && !is_port_text(*authority.port))) {
    refuse();
  }
  const std::string host = normalised_host(authority.host);
  if (is_local_name(host)) refuse();
  // Only an IPv4 literal or a bracketed host is judged as an address here; any other host waits
  // for resolution.
  if (const auto literal = IpAddress::parse(host); literal && (literal->is_v4() || authority.bracketed_host)) {
    if (!policy.admits(*literal)) refuse();
  }
  return url;
}

std::vector<IpAddress> resolve_public_addresses(const std::string& host, const Resolver& resolver,
                                                const AddressPolicy& policy) {
  std::vector<std::string> answers;
  try {
    answers = resolver(host);
  } catch (const NameResolutionError& error) {
    // Built once on the first failure and then reused. A listed EAI code retries later with the
    // partial kept; any other code refuses.
    static const std::set<int> retryable = retryable_dns_errors();
    if (retryable.contains(error.code())) retry_later();
    refuse();
  } catch (const std::system_error& error) {
    // Only values of the generic or system category are compared with the errno and Winsock
    // numbers, so a code from another category is refused even when its number matches.
    const auto& category = error.code().category();
    if ((category == std::generic_category() || category == std::system_category()) &&
        is_retryable_network_error(error.code().value())) {
      retry_later();
    }
    refuse();
  } catch (const std::exception&) {
    refuse();
  }
  std::vector<IpAddress> addresses;
  for (const std::string& answer : answers) {
    const auto address = IpAddress::parse(answer);
    // One unparseable text refuses the whole host before the empty test, so an answer made only of
    // bad texts is UNSAFE, not TRANSIENT.
    if (!address) refuse();
    addresses.push_back(*address);
  }
  if (addresses.empty()) retry_later();
  // Every answer is parsed before any is judged, and a single rejected address refuses the host
  // even when the others pass.
  for (const IpAddress& address : addresses) {
    if (!policy.admits(address)) refuse();
  }
  return addresses;
}

}  // namespace kovra::transfers
