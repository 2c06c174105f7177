/*
 * Tests the address and URL guards: strict parsing of IP literals, sorting addresses into public
 * unicast or not, and an AddressPolicy that can admit loopback. It also covers checking HTTPS
 * URLs, mapping each resolver outcome to a failure kind, the system resolver, and resolving
 * redirect references. Most tests are tables run in a loop, with failures caught through
 * failure_of and compared by kind and preserve_partial.
 */
#include "app/transfers/public_address.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "app/transfers/transfer_failure.h"
#include "app/transfers/url_parts.h"
#include "tests/transfers/failure_of.h"

namespace kovra::transfers {
namespace {

using testing::failure_of;

// Throws on text that does not parse, so a mistyped table entry fails the test instead of
// dereferencing an empty optional.
IpAddress address(const std::string& text) {
  const auto parsed = IpAddress::parse(text);
  if (!parsed) throw std::runtime_error("not an address: " + text);
  return *parsed;
}

// Strict means exactly four decimal parts of at most 255 with no leading zero and no trailing
// space. A zone is allowed only on IPv6 and must not be empty, and the IPv4 tail of a mapped
// address is held to the same rules. text() gives the compressed form; address_text() leaves the
// zone out.
TEST(IpAddressTest, ParsesStrictLiteralsOnly) {
  EXPECT_TRUE(IpAddress::parse("93.184.216.34"));
  EXPECT_TRUE(IpAddress::parse("0.0.0.0"));
  EXPECT_TRUE(IpAddress::parse("2606:4700::6810:1"));
  EXPECT_TRUE(IpAddress::parse("fe80::1%eth0"));
  EXPECT_EQ(address("2606:4700:0:0::6810:1").text(), "2606:4700::6810:1");
  EXPECT_EQ(address("fe80::1%eth0").address_text(), "fe80::1");
  for (const char* text : {"093.184.216.34", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "fe80::1%", "example.com",
                           "", "1.2.3.4%eth0", "::ffff:01.2.3.4"}) {
    EXPECT_FALSE(IpAddress::parse(text)) << text;
  }
}

// The IPv6 special ranges listed here are all refused. They include the NAT64 prefix, the
// documentation, 6to4 and Teredo ranges, unique-local, link-local, site-local and multicast, plus
// unassigned space such as 4000::1.
TEST(PublicUnicastTest, JudgesEachAddressClass) {
  const struct {
    const char* text;
    bool is_public;
  } cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"192.0.0.9", true},  // exceptions inside 192.0.0.0/24
      {"192.0.0.10", true},
      {"2606:4700::6810:1", true},
      {"::ffff:93.184.216.34", true},  // judged by its IPv4 address
      {"::ffff:192.88.99.1", true},    // the deny networks are matched per IP version
      {"2001:4:112::1", true},
      {"0.0.0.0", false},
      {"10.1.2.3", false},
      {"100.64.0.1", false},  // shared address space: not global
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"172.16.0.1", false},
      {"192.0.0.1", false},
      {"192.0.2.1", false},
      {"192.88.99.7", false},  // 6to4 relay anycast
      {"192.168.1.1", false},
      {"198.18.0.1", false},
      {"224.0.0.1", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"64:ff9b::808:808", false},
      {"100::1", false},
      {"2001:db8::1", false},
      {"2001:20::1", false},  // ORCHIDv2: global by the classes, refused by the deny list
      {"2001:30::1", false},
      {"2001:0:1::1", false},  // Teredo
      {"2002:5db8:d822::1", false},
      {"3ffe::1", false},
      {"3fff::1", false},
      {"5f00::1", false},
      {"fc00::1", false},
      {"fe80::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"4000::1", false},  // reserved
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_unicast(address(c.text)), c.is_public) << c.text;
}

TEST(AddressPolicyTest, AdmitsLoopbackOnlyWhenAskedInADevelopmentBuild) {
  const AddressPolicy public_only;
  EXPECT_FALSE(public_only.admits(address("127.0.0.1")));
  EXPECT_FALSE(public_only.admits(address("::1")));
  EXPECT_TRUE(public_only.admits(address("93.184.216.34")));

  const AddressPolicy local = AddressPolicy::admitting_loopback();
  EXPECT_TRUE(local.admits(address("127.0.0.1")));
  EXPECT_TRUE(local.admits(address("127.8.9.10")));
  EXPECT_TRUE(local.admits(address("::1")));
  EXPECT_FALSE(local.admits(address("10.0.0.1")));
  EXPECT_FALSE(local.admits(address("192.168.0.1")));
  EXPECT_FALSE(local.admits(address("fe80::1")));
}

// long_path makes the first long URL exactly 8192 characters; one more character is refused.
// Non-ASCII text in the path is accepted, while space, tab and DEL are refused. Port 0 is
// accepted; a port with a letter or full-width digits is not. Names are refused for localhost and
// the .local and .localhost suffixes.
TEST(HttpsUrlTest, AcceptsOnlyPublicHttpsUrls) {
  const std::string long_path(8192 - std::string("https://a.example/").size(), 'x');
  const struct {
    std::string url;
    bool accepted;
  } cases[] = {
      {"https://media.example.com/v.mp4?x=1", true},
      {"HTTPS://Media.Example.COM/v.mp4", true},
      {"https://media.example.com:443/v", true},
      {"https://media.example.com:0/v", true},
      {"https://media.example.com:/v", true},  // ":" alone is no port
      {"https://media.example.com/v#", true},  // a bare "#" carries no fragment
      {"https://media.example.com/vidéo.mp4", true},
      {"https://93.184.216.34/v", true},
      {"https://[2606:4700::6810:1]:8443/v", true},
      {"https://10.0.0.1.example/v", true},  // a name, judged when resolved
      {"https://010.0.0.1/v", true},         // not a literal: a leading zero makes it a name
      {"https://a.example/" + long_path, true},
      {"https://a.example/" + long_path + "x", false},
      {"", false},
      {"http://media.example.com/v", false},
      {"ftp://media.example.com/v", false},
      {"https:///v", false},
      {"https://user@media.example.com/v", false},
      {"https://@media.example.com/v", false},
      {"https://media.example.com/v#frag", false},
      {"https://media.example.com:65536/v", false},
      {"https://media.example.com:44a/v", false},
      {"https://media.example.com:４４３/v", false},
      {"https://media.example.com/a b", false},
      {"https://media.example.com/a\tb", false},
      {"https://media.example.com/a?b=\x7f", false},
      {"https://localhost/v", false},
      {"https://LOCALHOST../v", false},
      {"https://printer.local/v", false},
      {"https://x.localhost/v", false},
      {"https://127.0.0.1/v", false},
      {"https://[::1]/v", false},
      {"https://[::ffff:127.0.0.1]/v", false},
      {"https://100.64.0.1/v", false},
      {"https://192.88.99.1/v", false},
      {"https://[2001:20::1]/v", false},
      {"https://[fe80::1%25eth0]/v", false},
      {"https://[media.example.com]/v", false},  // brackets around a name
      {"https://[::1/v", false},
      {"https://x[::1]/v", false},
      {"https://[2606:4700::1]x/v", false},
  };
  const AddressPolicy policy;
  for (const auto& c : cases) {
    // An accepted URL comes back unchanged, including an uppercase scheme and host.
    const auto failure = failure_of([&] { EXPECT_EQ(validate_https_public_url(c.url, policy), c.url); });
    EXPECT_EQ(!failure.has_value(), c.accepted) << c.url;
    if (failure) {
      EXPECT_EQ(failure->kind, TransferFailureKind::UNSAFE) << c.url;
      EXPECT_FALSE(failure->preserve_partial);
    }
  }
  // A name that merely contains "localhost" is not a local name.
  EXPECT_NO_THROW(validate_https_public_url("https://mylocalhost.example/v", policy));
  // The same loopback literal that the table refuses is accepted once the policy admits loopback.
  EXPECT_NO_THROW(validate_https_public_url("https://127.0.0.1/v", AddressPolicy::admitting_loopback()));
}

// A transient failure keeps the partial and an unsafe one does not (checked below). EAI_AGAIN and
// EAI_NONAME are transient and EAI_SERVICE is unsafe. Refused, timed-out and reset connections are
// transient in either error category, ENOENT is unsafe, and a non-system exception is unsafe.
TEST(ResolutionTest, ClassifiesEveryResolverOutcome) {
  const auto resolving_to = [](std::vector<std::string> texts) {
    return [texts](const std::string&) { return texts; };
  };
  const auto failing_with = [](auto error) {
    return [error](const std::string&) -> std::vector<std::string> { throw error; };
  };
  const struct {
    const char* name;
    Resolver resolver;
    std::optional<TransferFailureKind> kind;  // none: resolved
  } cases[] = {
      {"public addresses", resolving_to({"93.184.216.34", "2606:4700::6810:1", "93.184.216.34"}), std::nullopt},
      {"empty answer", resolving_to({}), TransferFailureKind::TRANSIENT},
      {"one private address", resolving_to({"93.184.216.34", "10.0.0.7"}), TransferFailureKind::UNSAFE},
      {"a name instead of an address", resolving_to({"cdn.example.com"}), TransferFailureKind::UNSAFE},
      {"EAI_AGAIN", failing_with(NameResolutionError(EAI_AGAIN)), TransferFailureKind::TRANSIENT},
      {"EAI_NONAME", failing_with(NameResolutionError(EAI_NONAME)), TransferFailureKind::TRANSIENT},
      {"EAI_SERVICE", failing_with(NameResolutionError(EAI_SERVICE)), TransferFailureKind::UNSAFE},
      {"refused connection", failing_with(std::system_error(ECONNREFUSED, std::generic_category())),
       TransferFailureKind::TRANSIENT},
      {"timeout", failing_with(std::system_error(ETIMEDOUT, std::system_category())), TransferFailureKind::TRANSIENT},
      {"ENOENT", failing_with(std::system_error(ENOENT, std::generic_category())), TransferFailureKind::UNSAFE},
      {"winsock reset", failing_with(std::system_error(10054, std::generic_category())),
       TransferFailureKind::TRANSIENT},
      {"other error", failing_with(std::logic_error("broken")), TransferFailureKind::UNSAFE},
  };
  for (const auto& c : cases) {
    std::vector<IpAddress> addresses;
    const auto failure = failure_of([&] { addresses = resolve_public_addresses("media.example.com", c.resolver, {}); });
    ASSERT_EQ(failure.has_value(), c.kind.has_value()) << c.name;
    if (failure) {
      EXPECT_EQ(failure->kind, *c.kind) << c.name;
      EXPECT_EQ(failure->preserve_partial, *c.kind == TransferFailureKind::TRANSIENT) << c.name;
    } else {
      ASSERT_EQ(addresses.size(), 3u);  // the resolver's order, duplicates kept
      EXPECT_EQ(addresses[1].text(), "2606:4700::6810:1");
    }
  }
}

// Numeric hosts come back as their own text. An empty host throws NameResolutionError instead of
// returning an empty list.
TEST(ResolutionTest, SystemResolverGivesDistinctTextsInTextOrder) {
  // Numeric hosts resolve without a name server.
  EXPECT_EQ(system_resolver("93.184.216.34"), std::vector<std::string>{"93.184.216.34"});
  EXPECT_EQ(system_resolver("2606:4700::6810:1"), std::vector<std::string>{"2606:4700::6810:1"});
  try {
    system_resolver("");
    FAIL() << "resolved nothing";
  } catch (const NameResolutionError&) {
  }
}

// Follows RFC 3986 reference resolution. Dot segments are removed and cannot climb above the root,
// the base host keeps its case, and a reference with a scheme keeps it (http here). A fragment is
// kept; refusing http or a fragment is left to the URL checks.
TEST(UrlPartsTest, ResolvesRedirectReferences) {
  const std::string base = "https://Media.Example.com:8443/a/b/c.mp4?q=1";
  const struct {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"/d?e=2", "https://Media.Example.com:8443/d?e=2"},
      {"d.mp4", "https://Media.Example.com:8443/a/b/d.mp4"},
      {"../x", "https://Media.Example.com:8443/a/x"},
      {"./../../../y", "https://Media.Example.com:8443/y"},
      {"?z", "https://Media.Example.com:8443/a/b/c.mp4?z"},
      {"//cdn.example.net/v", "https://cdn.example.net/v"},
      {"http://cdn.example.net/v", "http://cdn.example.net/v"},
      {"https://cdn.example.net/a/./b/../c", "https://cdn.example.net/a/c"},
      {"#f", "https://Media.Example.com:8443/a/b/c.mp4?q=1#f"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_reference(base, c.reference), c.resolved) << c.reference;
  // An unclosed bracket, or brackets around text that is not an address, throws InvalidValue.
  EXPECT_THROW(resolve_reference(base, "https://[::1/x"), InvalidValue);
  EXPECT_THROW(resolve_reference(base, "//[not-an-address]/x"), InvalidValue);
}

}  // namespace
}  // namespace kovra::transfers
